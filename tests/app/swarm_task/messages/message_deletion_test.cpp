// A sender's withdrawal of a message, before and after the message itself arrives: what the
// store keeps, which files go, and what the interface hears.
#include "app/swarm_task/signals/message_deletion_intake.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "app/swarm_task/signals/signal_members_book.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/lethe_retractions.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::kGroup;

class MessageDeletion : public testing::SwarmTaskTest {
 protected:
  core::DeleteMediaSignal withdrawal(const core::ChatMessage& message, const p2p::Keypair& signer) {
    core::DeleteMediaSignal signal;
    signal.group_id = message.group_id;
    signal.message_id = message.id;
    signal.media_cid = message.media_cid;
    signal.timestamp = now;
    core::sign_delete_media(signal, signer);
    return signal;
  }
  Bytes deletion_envelope(const core::DeleteMediaSignal& signal, Bytes sender) {
    return envelope(2, core::encode_delete_media_signal(signal), std::move(sender));
  }
  Bytes author_bytes() { return core::testing::peer_id_of(author); }
  core::OutgoingMessage message_with_media(std::string cid) {
    core::ChatMessage draft = core::compose_text_message({kGroup, "foto", ""}, author_bytes(), "Ana", now);
    draft.media_cid = std::move(cid);
    return sealed(draft);
  }
  void write_media(const std::string& cid) {
    std::filesystem::create_directories(context.data_folder / "media");
    std::ofstream(context.data_folder / "media" / cid) << "x";
    std::ofstream(context.data_folder / "media" / (cid + ".mime")) << "image/jpeg";
  }
  bool holds(const std::string& id) {
    auto row = core::get_message(*context.store, kGroup, id);
    return row && row->has_value();
  }
  /// The node has opened a message of the author's: the author is a member by it.
  void author_known() { deliver(author_message("antes").envelope); }
  /// `peer` proved to the node that it holds the group's key.
  void proven_member(const p2p::Keypair& peer) {
    auto key = core::get_group_key(*context.store, kGroup);
    ASSERT_TRUE(key && *key);
    const core::KeyProof proof{p2p::PeerId::from_public_key(peer.public_key()).to_base58(), now};
    ASSERT_TRUE(core::record_group_key_proofs(*context.store, kGroup, std::span(&proof, 1), (*key)->key_version));
  }
  /// The withdrawals the store keeps for the message.
  std::size_t kept(const std::string& id) { return core::list_deletions_of(*context.store, kGroup, id).value().size(); }
  /// The ids of the withdrawals this node's pages pass on, `known` telling whose waiting ones.
  std::vector<std::string> passed_on(const core::KnownSigner& known) {
    const auto listed = core::list_deletions_passed_on(*context.store, kGroup, 0, known);
    std::vector<std::string> ids;
    for (const auto& signal : listed.value()) ids.push_back(signal.message_id);
    return ids;
  }
  /// As above, the node's own members telling.
  std::vector<std::string> passed_on() {
    core::SignalMembers members(*context.store, kGroup, node_member_book(context));
    return passed_on([&members](ByteView signer) { return members.counts(signer); });
  }
  bool media_exists(const std::string& cid) { return std::filesystem::exists(context.data_folder / "media" / cid); }
  std::string deleted_json(const core::ChatMessage& message) {
    return R"({"message_id":")" + message.id + R"(","group_id":"g-swarm-task","media_cid":")" + message.media_cid +
           R"("})";
  }
};

TEST_F(MessageDeletion, TheSendersWithdrawalRemovesTheMessageAndItsUnsharedMedia) {
  const auto outgoing = message_with_media("cid1");
  share_key();
  write_media("cid1");
  ASSERT_TRUE(core::insert_lethe_fragment(*context.store, "cid1", "image/jpeg", 1, "", 0));
  deliver(outgoing.envelope);
  deliver(deletion_envelope(withdrawal(outgoing.sealed, author), author_bytes()));
  EXPECT_EQ(events->payloads("message-deleted"), std::vector<std::string>{deleted_json(outgoing.sealed)});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM hist_known_absent WHERE reason = 4"), 1);
  EXPECT_FALSE(media_exists("cid1"));
  EXPECT_FALSE(std::filesystem::exists(context.data_folder / "media" / "cid1.mime"));
  EXPECT_EQ(log.lines_with("deleted by sender (capa 2 retirada)").size(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM message_deletions"), 1) << "kept for the members who were elsewhere";
  // The Lethe storage lets the piece go too, and refuses it from its author from now on.
  EXPECT_FALSE(core::has_lethe_fragment(*context.store, "cid1"));
  EXPECT_TRUE(core::is_retraction_verified(*context.store, "cid1", author_bytes()));
}

TEST_F(MessageDeletion, MediaStillAttachedToAnotherMessageIsKept) {
  const auto first = message_with_media("cid1");
  const auto second = message_with_media("cid1");
  share_key();
  write_media("cid1");
  deliver(first.envelope);
  deliver(second.envelope);
  deliver(deletion_envelope(withdrawal(first.sealed, author), author_bytes()));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_TRUE(media_exists("cid1"));
}

TEST_F(MessageDeletion, SignalsThatAreRejected) {
  const auto outgoing = message_with_media("cid1");
  share_key();
  deliver(outgoing.envelope);
  const p2p::Keypair other = core::testing::keypair_from_seed(9);
  auto unsigned_signal = withdrawal(outgoing.sealed, author);
  unsigned_signal.signature.back() ^= 1;
  auto other_media = withdrawal(outgoing.sealed, author);
  other_media.media_cid = "otra";
  core::sign_delete_media(other_media, author);
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"relayed under another sender", deletion_envelope(withdrawal(outgoing.sealed, author), core::testing::peer_id_of(other))},
      {"signed by another member", deletion_envelope(withdrawal(outgoing.sealed, other), core::testing::peer_id_of(other))},
      {"a broken signature", deletion_envelope(unsigned_signal, author_bytes())},
      {"another media object", deletion_envelope(other_media, author_bytes())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p2p::testing::LogCapture lines;
    deliver(c.data);
    EXPECT_EQ(lines.lines_with("[DELETE] Rejected DeleteMessage for " + outgoing.sealed.id.substr(0, 8) +
                               ": identity/signature")
                  .size(),
              1u);
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_TRUE(events->payloads("message-deleted").empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM message_deletions"), 0) << "none kept";
}

TEST_F(MessageDeletion, AWithdrawalBeforeItsMessageIsAppliedWhenTheMessageArrives) {
  const auto outgoing = message_with_media("");
  share_key();
  author_known();
  events->clear();
  deliver(deletion_envelope(withdrawal(outgoing.sealed, author), author_bytes()));
  EXPECT_EQ(kept(outgoing.sealed.id), 1u) << "waits in the store";
  EXPECT_TRUE(events->events().empty());
  now += 3600;
  deliver(outgoing.envelope);
  EXPECT_TRUE(events->payloads("new-message").empty());
  EXPECT_EQ(events->payloads("message-deleted"), std::vector<std::string>{deleted_json(outgoing.sealed)});
  EXPECT_FALSE(holds(outgoing.sealed.id));
  EXPECT_EQ(passed_on({}), std::vector<std::string>{outgoing.sealed.id})
      << "kept once, as the withdrawal that took its row, whoever its signer";
}

// A member's program away for weeks, or an outbox, can still send the row: what waits for it has
// no lifetime of its own (the store's bounds alone make room).
TEST_F(MessageDeletion, AWaitingWithdrawalStillTakesItsRowWeeksLater) {
  const auto outgoing = message_with_media("");
  share_key();
  author_known();
  events->clear();
  deliver(deletion_envelope(withdrawal(outgoing.sealed, author), author_bytes()));
  now += 30 * 86'400;
  deliver(outgoing.envelope);
  EXPECT_TRUE(events->payloads("new-message").empty());
  EXPECT_EQ(events->payloads("message-deleted"), std::vector<std::string>{deleted_json(outgoing.sealed)});
  EXPECT_FALSE(holds(outgoing.sealed.id));
}

enum class Signers { OthersOnly, AuthorThenOther, OtherThenAuthor };

struct ClaimCase {
  const char* name;
  Signers signers;
};

void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.name; }

class WithdrawalsOfOneId : public MessageDeletion, public ::testing::WithParamInterface<ClaimCase> {};

// Someone else, a member too, claims the id of the author's message and signs its own
// withdrawal of it, before or after the author's own: neither takes the other's place, and only
// the author's takes the row. The other's, found not the author's, is kept no more.
TEST_P(WithdrawalsOfOneId, OnlyTheAuthorsOwnTakesTheRow) {
  const ClaimCase& c = GetParam();
  const p2p::Keypair other = core::testing::keypair_from_seed(9);
  const auto outgoing = message_with_media("");
  share_key();
  author_known();
  proven_member(other);
  events->clear();
  core::ChatMessage claimed = outgoing.sealed;
  claimed.sender_peer_id = core::testing::peer_id_of(other);
  const auto others = deletion_envelope(withdrawal(claimed, other), core::testing::peer_id_of(other));
  const auto authors = deletion_envelope(withdrawal(outgoing.sealed, author), author_bytes());
  if (c.signers == Signers::AuthorThenOther) deliver(authors);
  deliver(others);
  if (c.signers == Signers::OtherThenAuthor) deliver(authors);
  deliver(outgoing.envelope);
  const bool withdrawn = c.signers != Signers::OthersOnly;
  EXPECT_EQ(holds(outgoing.sealed.id), !withdrawn);
  EXPECT_EQ(events->payloads("new-message").size(), withdrawn ? 0u : 1u);
  EXPECT_EQ(events->payloads("message-deleted").size(), withdrawn ? 1u : 0u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM message_deletions WHERE sender = x'" +
                 hex_encode(core::testing::peer_id_of(other)) + "'"),
            0)
      << "the other member's, not the author's";
}

INSTANTIATE_TEST_SUITE_P(Orders, WithdrawalsOfOneId,
                         ::testing::Values(ClaimCase{"another member's alone", Signers::OthersOnly},
                                           ClaimCase{"the author's, then another member's", Signers::AuthorThenOther},
                                           ClaimCase{"another member's, then the author's", Signers::OtherThenAuthor}));

// A member who missed the withdrawal can still send the row live, from an outbox or an older
// program: the withdrawal a history page brought takes it, and only its author's does.
TEST_F(MessageDeletion, AWithdrawalAHistoryPageBroughtTakesTheMessageArrivingLive) {
  const p2p::Keypair other = core::testing::keypair_from_seed(9);
  const auto withdrawn = message_with_media("");
  const auto kept = message_with_media("");
  share_key();
  core::ChatMessage claimed = kept.sealed;
  claimed.sender_peer_id = core::testing::peer_id_of(other);
  const std::vector<core::DeleteMediaSignal> from_pages = {withdrawal(withdrawn.sealed, author),
                                                           withdrawal(claimed, other)};
  ASSERT_TRUE(core::record_message_deletions(*context.store, from_pages));
  deliver(withdrawn.envelope);
  deliver(kept.envelope);
  EXPECT_EQ(events->payloads("message-deleted"), std::vector<std::string>{deleted_json(withdrawn.sealed)});
  EXPECT_EQ(events->payloads("new-message").size(), 1u) << "only the other message shows";
  EXPECT_FALSE(holds(withdrawn.sealed.id));
  EXPECT_TRUE(holds(kept.sealed.id));
}

// Anyone who knows a group's id can publish on its topic: a withdrawal of a message not held
// here waits in the store, a member's in its signer's share and a stranger's in the share for
// signers not known, and none dated ahead of the clock, since waiting ones give way to each
// other; only a member's is passed on in this node's pages.
TEST_F(MessageDeletion, AWithdrawalWaitsDatedWithinTheClockAndOnlyAMembersGoesOn) {
  (void)message_with_media("");  // the author's first seal makes the group's key
  share_key();
  const p2p::Keypair stranger = core::testing::keypair_from_seed(9);
  core::ChatMessage theirs = message_with_media("").sealed;
  theirs.sender_peer_id = core::testing::peer_id_of(stranger);
  deliver(deletion_envelope(withdrawal(theirs, stranger), core::testing::peer_id_of(stranger)));
  EXPECT_EQ(kept(theirs.id), 1u) << "a stranger's";

  auto stranger_ahead = withdrawal(theirs, stranger);
  stranger_ahead.message_id = "otro";
  stranger_ahead.timestamp = now + 10 * 365 * 86'400;
  core::sign_delete_media(stranger_ahead, stranger);
  deliver(deletion_envelope(stranger_ahead, core::testing::peer_id_of(stranger)));
  author_known();
  auto ahead = withdrawal(message_with_media("").sealed, author);
  ahead.timestamp = now + 10 * 365 * 86'400;
  core::sign_delete_media(ahead, author);
  deliver(deletion_envelope(ahead, author_bytes()));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM message_deletions"), 1) << "dated ten years ahead";

  const auto members_row = message_with_media("").sealed;
  deliver(deletion_envelope(withdrawal(members_row, author), author_bytes()));
  EXPECT_EQ(kept(members_row.id), 1u) << "a member's, dated now";
  EXPECT_EQ(passed_on(), std::vector<std::string>{members_row.id}) << "the member's, not the stranger's";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
