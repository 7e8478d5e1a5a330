// Reports, likes and tombstones received by gossip: each node weighs them by its own reputation
// of their authors and hides a message only by its own sum of weighted reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/records/event_payloads.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/moderation_votes.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/protobuf/writer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::kGroup;

// A judge with a long history, one unreported media message and no reports against them: the
// age, media and clean-record terms give 0.15 + 0.2 + 0.2 = 0.55.
constexpr double kTrustedWeight = 0.55;

// Builds votes and tombstones as a peer would send them and delivers them through the fixture's
// envelopes. A test first sets up who counts as a member and which message is held, then delivers
// signals and reads the tables, events and log lines.
class ModerationSignals : public testing::SwarmTaskTest {
 protected:
  static p2p::Keypair judge(std::uint8_t seed) { return core::testing::keypair_from_seed(seed); }
  // Signals carry a peer id as bytes, while the reputation and reports tables hold this base58
  // text, so inserts and comparisons go through here.
  static std::string text_of(const p2p::Keypair& keypair) {
    return p2p::PeerId::from_public_key(keypair.public_key()).to_base58();
  }

  /// A member of the group (it proved it holds the key) with a long history here.
  void trust(const p2p::Keypair& keypair) {
    // The key has to exist before key_version() reads it below, and the proof is recorded under
    // that version.
    hold_key();
    const core::KeyProof proof{text_of(keypair), now};
    ASSERT_TRUE(core::record_group_key_proofs(*context.store, kGroup, std::span(&proof, 1), key_version()));
    auto writer = context.store->lock_writer();
    // The columns feed kTrustedWeight: first_seen at 1 gives the long history and media_sent at 1
    // the media term. Tests trust a keypair once, as this is a plain insert.
    ASSERT_TRUE(core::execute_sql(*writer,
                                  "INSERT INTO reputation (group_id, peer_id, media_sent, first_seen, last_active) "
                                  "VALUES (?1, ?2, 1, 1, 1)",
                                  std::string(kGroup), text_of(keypair)));
  }
  /// The node holds the group's key, which the author's first message minted.
  void hold_key() {
    // Makes later calls do nothing, so trust() and held_message() can run in either order and any
    // number of times.
    if (key_shared_) return;
    (void)author_message("la primera");
    // Follows the message above because sealing it is what makes the group's key. That message is
    // not delivered, so it adds no row of its own.
    share_key();
    key_shared_ = true;
  }
  // Dereferences both the result and the optional without checking, so hold_key() must have run
  // first.
  std::uint32_t key_version() { return (*core::get_group_key(*context.store, kGroup))->key_version; }
  /// The node holds the author's message with this text; its id.
  std::string held_message(std::string text) {
    // Sealed before the key is held but delivered after it, so the node can open the envelope. The
    // id comes from the sealed form, the one votes must name.
    const auto message = author_message(std::move(text));
    hold_key();
    deliver(message.envelope);
    return message.sealed.id;
  }

  core::ContentReport signed_report(const p2p::Keypair& signer, const std::string& message_id,
                                    std::string group = kGroup) {
    // The id is built from signer and message, so signing twice for the same pair gives the same
    // report id. The 9.0 is the weight the report claims for itself. The author and signature
    // start empty and are filled by sign_report.
    core::ContentReport report{"r-" + text_of(signer) + message_id, message_id, std::move(group), {}, 9.0, "spam",
                               now, {}};
    core::sign_report(report, signer);
    return report;
  }
  core::ContentLike signed_like(const p2p::Keypair& signer, const std::string& message_id) {
    core::ContentLike like{"l-" + text_of(signer) + message_id, message_id, kGroup, {}, 9.0, now, {}};
    core::sign_like(like, signer);
    return like;
  }
  // The topic is separate from the report's own group so that a test can make the two disagree.
  // The envelope's sender is read from the report, so a spoiled author changes both together.
  void deliver_report(const core::ContentReport& report, std::string topic = core::group_topic(kGroup)) {
    deliver(envelope(10, core::encode_content_report(report), report.reporter_peer_id), std::move(topic));
  }
  void deliver_like(const core::ContentLike& like) {
    deliver(envelope(11, core::encode_content_like(like), like.voter_peer_id));
  }
  // A tombstone carries no signature here: its claimed sum and time are sent as given, under the
  // node_peer sender.
  void deliver_tombstone(const std::string& message_id, double claimed, std::int64_t hidden_at) {
    const core::ContentTombstone tombstone{message_id, kGroup, claimed, hidden_at};
    deliver(envelope(12,
                     p2p::protobuf::encode(tombstone,
                                           [](auto& out, const core::ContentTombstone& t) {
                                             out.string(1, t.message_id);
                                             out.string(2, t.group_id);
                                             out.float64(3, t.weighted_report_sum);
                                             out.int64(4, t.hidden_at);
                                           }),
                     node_peer));
  }

  /// Reports from `count` trusted judges not used before.
  void reports_from_trusted(const std::string& message_id, int count) {
    for (int i = 0; i < count; ++i) {
      // A new keypair for every report, since a second report from the same one would not add to
      // the sum. It is trusted before reporting, because a non-member's vote is not kept.
      const auto signer = judge(next_seed_++);
      trust(signer);
      deliver_report(signed_report(signer, message_id));
    }
  }
  std::int64_t tombstones_of(const std::string& message_id) {
    return rows("SELECT COUNT(*) FROM tombstones WHERE message_id = '" + message_id + "'");
  }
  std::string tombstone_event(const std::string& message_id) {
    // Reads the sum at the time of the call, so the expected event must be built before further
    // reports change it.
    const double sum = core::get_report_score_sum(*context.store, kGroup, message_id).value();
    return to_json(TombstoneCreated{message_id, kGroup, sum});
  }

 private:
  bool key_shared_ = false;
  // Starts above the seeds 7, 8 and 9 that tests pick by hand, so generated judges do not collide
  // with them.
  std::uint8_t next_seed_ = 40;
};

TEST_F(ModerationSignals, AReportIsWeighedByTheNodesOwnScoreStoredOnceAndAnnounced) {
  const std::string message = held_message("hola");
  const auto reporter = judge(7);
  trust(reporter);
  const auto report = signed_report(reporter, message);

  deliver_report(report);
  // The line gives the length of the reason, four bytes for "spam", rather than its text.
  EXPECT_EQ(log.lines_with("info ContentReport from " + text_of(reporter).substr(0, 8) + " for msg " +
                           message.substr(0, 8) + " (motivo de 4 bytes)")
                .size(),
            1u);
  auto reader = context.store->acquire_read_connection();
  auto stored = core::query_optional(
      *reader, "SELECT reporter_peer_id, reporter_score FROM reports WHERE id = ?1",
      [](const core::Statement& row) -> Result<std::pair<std::string, double>> {
        return std::pair{row.column_text(0).value(), row.column_double(1).value()};
      },
      report.id);
  // Checks both that the query succeeded and that a row was found, since the lines below
  // dereference the two.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->first, text_of(reporter));
  EXPECT_DOUBLE_EQ((*stored)->second, kTrustedWeight) << "the carried score 9.0 is never trusted";
  // The payload is the group id as a JSON string, hence the inner quotes.
  EXPECT_EQ(events->payloads("moderation-updated"), std::vector<std::string>{R"("g-swarm-task")"});
  EXPECT_TRUE(events->payloads("tombstone-created").empty());

  deliver_report(signed_report(reporter, message));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM reports"), 1) << "a second report of the same reporter";
  // The duplicate is not announced either: the count stays at the one event of the first report.
  EXPECT_EQ(events->payloads("moderation-updated").size(), 1u);
}

TEST_F(ModerationSignals, AMessageIsHiddenOnceItsLocalReportsReachItsThreshold) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: a message this node does not hold
    // Against 1.0, one report gives 0.55 and two give 1.10. Against 3.0, five give 2.75 and six
    // give 3.30.
    int reports_to_hide;              // of weight 0.55 each, against 1.0 or 3.0
  };
  const Case cases[] = {
      {"a link", "mira https://ofertas.example", 2},
      {"a phone number", "llama al 612 345 678", 2},
      {"six digits are no phone number", "pedido 123456", 6},
      {"a plain text", "buenas tardes", 6},
      {"a message this node does not hold", std::nullopt, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A message not held still collects reports under its id. With no text to judge, it takes the
    // higher threshold.
    const std::string message = c.text ? held_message(*c.text) : std::string("ausente-") + c.what;
    // Stops one report short, so the pair of checks pins the exact report that crosses the
    // threshold.
    reports_from_trusted(message, c.reports_to_hide - 1);
    EXPECT_EQ(tombstones_of(message), 0);
    reports_from_trusted(message, 1);
    EXPECT_EQ(tombstones_of(message), 1);
    // Events pile up over the cases, so the last one belongs to this case. The check for empty
    // comes first because back() on an empty vector is undefined.
    const auto created = events->payloads("tombstone-created");
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.back(), tombstone_event(message));
  }
  // One event per case in total, so no report below a threshold announced a tombstone.
  EXPECT_EQ(events->payloads("tombstone-created").size(), std::size(cases));
}

TEST_F(ModerationSignals, SignalsWhoseSignatureDoesNotHoldChangeNothing) {
  const std::string message = held_message("hola");
  const auto named = judge(7);
  const auto other = judge(8);
  // With the named author trusted, membership cannot be the reason for a rejection; the signature
  // alone is under test.
  trust(named);
  const Bytes named_peer = core::testing::peer_id_of(named);
  // Each case signs with `signer`, then spoils the author bytes or the signature.
  struct Case {
    const char* what;
    const p2p::Keypair& signer;
    std::function<void(Bytes& author, Bytes& signature)> spoil;
  };
  const Case cases[] = {
      {"a forged signature", named, [](Bytes&, Bytes& signature) { signature[0] ^= 0x01; }},
      {"signed by another member", other, [&](Bytes& author, Bytes&) { author = named_peer; }},
      {"no signature", named, [](Bytes&, Bytes& signature) { signature.clear(); }},
  };
  const std::string short_named = text_of(named).substr(0, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto report = signed_report(c.signer, message);
    // Spoiled after signing, so the signature no longer matches what is sent. In the second case
    // the signature is genuine but belongs to a different key than the named author.
    c.spoil(report.reporter_peer_id, report.signature);
    deliver_report(report);
    auto like = signed_like(c.signer, message);
    c.spoil(like.voter_peer_id, like.signature);
    deliver_like(like);
  }
  // Counted once after the loop: every case ends up naming the same author, whoever signed, so the
  // lines add up to the number of cases.
  EXPECT_EQ(log.lines_with("warning [MODERATION] REJECTED ContentReport: invalid signature from " + short_named).size(),
            std::size(cases));
  EXPECT_EQ(log.lines_with("warning [MODERATION] REJECTED ContentLike: invalid signature from " + short_named).size(),
            std::size(cases));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM reports"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM likes"), 0);
  EXPECT_TRUE(events->payloads("moderation-updated").empty());
}

TEST_F(ModerationSignals, ALikeIsStoredOncePerVoterAndAnnounced) {
  const std::string message = held_message("hola");
  const auto voter = judge(7);
  trust(voter);
  deliver_like(signed_like(voter, message));
  deliver_like(signed_like(voter, message));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM likes"), 1);
  // The sum stays at 0.55 rather than 1.10, so the repeated like adds no weight.
  EXPECT_DOUBLE_EQ(core::get_like_score_sum(*context.store, kGroup, message).value(), kTrustedWeight);
  EXPECT_EQ(events->payloads("moderation-updated"), std::vector<std::string>{R"("g-swarm-task")"});
}

// Anyone who knows a group's id can publish on its topic: likes and reports by keys made up for
// the purpose are not kept, however many, while a member who only reads counts by its like's proof.
TEST_F(ModerationSignals, VotesOfNoMemberAreNotKept) {
  const std::string message = held_message("hola");
  // Every key is new and has no proof or reputation row, so these likes differ from a member's in
  // standing, not in signature.
  for (int n = 0; n < 1'000; ++n) deliver_like(signed_like(p2p::Keypair::generate_ed25519(), message));
  deliver_report(signed_report(judge(100), message));
  const std::vector<std::string> ids{message};
  EXPECT_EQ(core::get_moderation_marks(*context.store, kGroup, ids, "yo")->at(message).like_count, 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM reports"), 0);
  EXPECT_TRUE(events->payloads("moderation-updated").empty());

  // Not passed to trust(), so the proof attached to the like is all that shows this voter holds
  // the key.
  const auto reader = judge(7);
  auto proven = signed_like(reader, message);
  const auto key = core::group_proof_key(*context.store, kGroup);
  ASSERT_TRUE(key);
  // The proof is tied to the group's key, the group, the voter and the message. It is attached
  // after signing and the like still counts, so the signature does not cover it.
  const auto proof = core::like_member_proof(key->key, kGroup, proven.voter_peer_id, message);
  proven.member_proof.assign(proof.begin(), proof.end());
  deliver_like(proven);
  // Signature and proof are both valid for this id, which leaves the absent message as the reason
  // the like is dropped.
  auto elsewhere = signed_like(judge(8), "ausente");
  const auto elsewhere_proof = core::like_member_proof(key->key, kGroup, elsewhere.voter_peer_id, "ausente");
  elsewhere.member_proof.assign(elsewhere_proof.begin(), elsewhere_proof.end());
  deliver_like(elsewhere);
  EXPECT_EQ(core::get_moderation_marks(*context.store, kGroup, ids, "yo")->at(message).like_count, 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM likes"), 1) << "a like of a message not held is not kept";
}

TEST_F(ModerationSignals, ATombstoneHidesOnlyByTheNodesOwnReports) {
  const std::string message = held_message("mira https://ofertas.example");
  // A claim of 50 has no effect while the node's own sum is 0.00.
  deliver_tombstone(message, 50.0, now);
  EXPECT_EQ(log.lines_with("info ContentTombstone for msg " + message.substr(0, 8) + " (claimed sum: 50.00)").size(),
            1u);
  EXPECT_EQ(log.lines_with("warning [MODERATION] REJECTED ContentTombstone for msg " + message.substr(0, 8) +
                           ": local sum 0.00 below threshold")
                .size(),
            1u);
  EXPECT_EQ(tombstones_of(message), 0);
  EXPECT_TRUE(events->payloads("tombstone-created").empty());

  // A link has the 1.0 threshold, so these two reports reach 1.10 and create the tombstone by
  // themselves, with the first event.
  reports_from_trusted(message, 2);
  // Claims nothing, yet is accepted on the local sum. It moves hidden_at a minute later and
  // announces a second time.
  deliver_tombstone(message, 0.0, now + 60);
  EXPECT_EQ(rows("SELECT hidden_at FROM tombstones WHERE message_id = '" + message + "'"), now + 60);
  // Both events carry the same sum because no report arrived between them.
  EXPECT_EQ(events->payloads("tombstone-created"), (std::vector<std::string>(2, tombstone_event(message))));
}

TEST_F(ModerationSignals, SignalsOutsideTheirGroupOrOnAPrivateChatAreDropped) {
  core::DirectChatRow chat;
  chat.chat_id = "chat-privado";
  chat.peer = core::testing::peer_id_of(judge(9));
  chat.my_pseudo = Bytes{1, 2};
  chat.name = "Bea";
  ASSERT_TRUE(core::insert_direct_chat(*context.store, chat));
  const auto reporter = judge(7);
  // A trusted member of the group, so neither drop below can be put down to an unknown reporter.
  trust(reporter);

  // The report's group and its topic agree here, so the drop comes from the chat being private.
  // The next delivery is the mismatch: a report for the test group on another group's topic.
  const auto on_chat = signed_report(reporter, "m-1", "chat-privado");
  deliver_report(on_chat, core::group_topic("chat-privado"));
  EXPECT_TRUE(log.lines_with("ContentReport").empty()) << "a private chat is dropped without a line";
  deliver_report(signed_report(reporter, "m-1"), core::group_topic("g-otro"));
  EXPECT_EQ(log.lines_with("[GOSSIP] algo de otro grupo").size(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM reports"), 0);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(ModerationSignals, UndecodablePayloadsAreLoggedByTheirRecord) {
  for (const auto& [type, name] : {std::pair{10, "ContentReport"}, {11, "ContentLike"}, {12, "ContentTombstone"}}) {
    // The payload opens a protobuf field of five bytes but supplies one, so decoding fails as
    // truncated for all three records.
    deliver(envelope(type, Bytes{0x0A, 0x05, 'x'}, node_peer));
    // The log keeps growing over the loop, but each record's name differs, so one line is expected
    // every time.
    EXPECT_EQ(log.lines_with(std::string("error Failed to decode ") + name + ": ").size(), 1u) << name;
  }
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace corvetail::app::swarm_task
