// Likes and reports of group messages: their rules, their weight, the hiding of a message, and
// their signatures as another member checks them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "app/commands/messages/message_commands.hpp"
#include "core/crypto/member_proof.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/outbound/queued_live_sends.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::testing {
namespace {

/// Checks an Ed25519 signature with OpenSSL, apart from the code that made it. The key comes
/// out of the signer's peer id: 00 24 (identity multihash) 08 01 12 20 (Ed25519 public key).
bool openssl_verifies(ByteView signer_peer_id, std::string_view text, ByteView signature) {
  // 38 bytes are the 6 bytes of prefix and the 32 of the raw key; any other length is refused
  // before the prefix is cut off. The prefix bytes themselves are not compared.
  if (signer_peer_id.size() != 38) return false;
  const auto key_bytes = signer_peer_id.subspan(6);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes.data(), key_bytes.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing, and OpenSSL requires a null digest
  // for it.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // A result of 1 alone means a valid signature; 0 and negative values are a mismatch or an error,
  // and both become false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// An account that holds the key of group "g" and has a reputation row there, so its likes and
// reports are accepted and weigh a known 0.15. Tests act through the commands and look at two
// results: the rows queued to go out and the moderation summary.
class LikeReportTest : public CommandTest {
 protected:
  void SetUp() override {
    // The account comes first: the steps below use its store and its peer id.
    start_account(kAbandonPhrase);
    // Seen in the group for ages and nothing else: the user's judgments weigh exactly the full
    // age share of the score, 0.15.
    {
      // The block gives the writer back before the group key is stored through the same store.
      auto writer = store->lock_writer();
      ASSERT_TRUE(core::execute_sql(*writer,
                                    "INSERT INTO reputation (group_id, peer_id, first_seen) VALUES ('g', ?1, 1)",
                                    own_peer.to_base58()));
    }
    // The user is a member: the node holds the group's key.
    ASSERT_TRUE(core::upsert_group_key(*store, "g", hex_encode(group_key), 1));
  }

  // Kept as a member so that tests can derive the proof key from the very bytes stored for the
  // group. Members are initialized before SetUp runs, so the key is ready there.
  core::GroupKeyBytes group_key = [] {
    core::GroupKeyBytes key{};
    key.fill(0x42);
    return key;
  }();

  // Stores a plain text in "g" from a random sender, so the user judges somebody else's message.
  void store_message(const std::string& id, const std::string& text) {
    core::ChatMessage message;
    message.id = id;
    message.group_id = "g";
    message.timestamp = 1000;
    message.text = text;
    message.sender_peer_id = p2p::PeerId::random().to_bytes();
    ASSERT_TRUE(core::insert_message(*store, message));
  }

  // A row in direct_chats is all this test data needs for the commands to treat the id as a
  // private chat.
  void make_private_chat(const std::string& id) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO direct_chats (chat_id) VALUES (?1)", id));
  }

  // Takes the queued rows, expects exactly one of the given kind from the user, and returns its
  // envelope. Taking empties the queue, so a second call does not see the same row. With no row it
  // returns an empty envelope after the recorded failure, rather than index an empty list.
  core::GossipEnvelope only_publication(std::int32_t kind) {
    auto published = taken_live_rows(*store);
    EXPECT_EQ(published.size(), 1u);
    if (published.empty()) return {};
    EXPECT_EQ(published[0].group_id, "g");
    auto envelope = core::decode_gossip_envelope(published[0].envelope);
    EXPECT_TRUE(envelope);
    EXPECT_EQ(envelope->envelope_type, kind);
    EXPECT_EQ(envelope->sender_peer_id, own_peer.to_bytes());
    return *envelope;
  }

  // Returns the summary as an object keyed by message id.
  nlohmann::json moderation(const std::vector<std::string>& ids, const std::string& group = "g") {
    return answer_json(&get_messages_moderation, {{"messageIds", ids}, {"groupId", group}});
  }
};

TEST_F(LikeReportTest, ALikeIsSignedSoAnotherMemberAcceptsIt) {
  store_message("m1", "hola");
  const auto sum = answer_json(&like_message, {{"messageId", "m1"}, {"groupId", "g"}});
  const auto envelope = only_publication(core::envelope_type::content_like);
  auto like = core::decode_content_like(envelope.payload);
  ASSERT_TRUE(like);
  EXPECT_EQ(like->message_id, "m1");
  EXPECT_EQ(like->group_id, "g");
  EXPECT_EQ(like->voter_peer_id, own_peer.to_bytes());
  // The signed record and its envelope carry one and the same time, so the statement text can be
  // rebuilt from either.
  EXPECT_EQ(like->timestamp, envelope.timestamp);
  EXPECT_EQ(like->voter_score, 0.15);
  // With a single like on the message, the sum answered is that like's own weight.
  EXPECT_EQ(sum.get<double>(), 0.15);
  // The receiving member's check, and an independent one over the statement's exact text.
  EXPECT_TRUE(core::verify_like(*like));
  const std::string statement = "like:m1:g:" + own_peer.to_base58() + ":" + std::to_string(like->timestamp);
  EXPECT_TRUE(openssl_verifies(like->voter_peer_id, statement, like->signature));
  // The copy keeps the original signature and changes the message id alone, so the failed check
  // shows that the id is covered by the signature.
  auto forged = *like;
  forged.message_id = "m2";
  EXPECT_FALSE(core::verify_like(forged));
}

// Knowing a group's id makes nobody a member: without the group's key there is no like, and a
// like carries the proof that its voter holds the key, which a member who never heard of the user
// checks.
TEST_F(LikeReportTest, ALikeNeedsTheGroupsKeyAndCarriesItsProof) {
  store_message("m1", "hola");
  ASSERT_TRUE(call(&like_message, {{"messageId", "m1"}, {"groupId", "g"}}));
  auto like = core::decode_content_like(only_publication(core::envelope_type::content_like).payload);
  ASSERT_TRUE(like);
  // The proof is tied to the group, the voter and the message, and is checked here with nothing
  // but the group's key and those three values.
  EXPECT_TRUE(core::like_member_proof_checks(core::member_proof_key(group_key), "g", own_peer.to_bytes(), "m1",
                                             like->member_proof));

  // The message exists in a group whose key this node does not hold, so the refusal cannot be put
  // down to a missing message.
  core::ChatMessage elsewhere;
  elsewhere.id = "m9";
  elsewhere.group_id = "ajeno";
  elsewhere.timestamp = 1000;
  elsewhere.sender_peer_id = p2p::PeerId::random().to_bytes();
  elsewhere.enc_body = Bytes(40, 7);
  ASSERT_TRUE(core::insert_message(*store, elsewhere));
  auto refused = call(&like_message, {{"messageId", "m9"}, {"groupId", "ajeno"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No puedes dar like en este grupo: este equipo no tiene su clave.");
  // The refusal leaves no trace: nothing is queued, and the like count below stays 0.
  EXPECT_TRUE(taken_live_rows(*store).empty());
  EXPECT_EQ(moderation({"m9"}, "ajeno")["m9"]["like_count"], 0);
}

TEST_F(LikeReportTest, AReportIsSignedSoAnotherMemberAcceptsIt) {
  store_message("m1", "hola");
  // A report answers null, whereas a like answers the message's new weight sum.
  EXPECT_EQ(*call(&report_message, {{"messageId", "m1"}, {"groupId", "g"}, {"reason", "spam"}}), "null");
  const auto envelope = only_publication(core::envelope_type::content_report);
  auto report = core::decode_content_report(envelope.payload);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->reason, "spam");
  EXPECT_TRUE(core::verify_report(*report));
  // The leading word differs from a like's statement, so a signature made for one kind does not
  // fit the other, even with the same message, group, peer and time.
  const std::string statement = "report:m1:g:" + own_peer.to_base58() + ":" + std::to_string(report->timestamp);
  EXPECT_TRUE(openssl_verifies(report->reporter_peer_id, statement, report->signature));
}

TEST_F(LikeReportTest, OneJudgmentPerMessageAndNeverBoth) {
  store_message("m1", "hola");
  store_message("m2", "adiós");
  struct Case {
    CommandBody body;
    const char* message;
    const char* refusal;
  };
  // m1 is liked and m2 reported, which leaves one repeat and one contradiction to try on each.
  ASSERT_TRUE(call(&like_message, {{"messageId", "m1"}, {"groupId", "g"}}));
  ASSERT_TRUE(call(&report_message, {{"messageId", "m2"}, {"groupId", "g"}, {"reason", ""}}));
  // Empties the queue, so that the check after the loop sees what the refused calls would have
  // added.
  taken_live_rows(*store);
  const Case cases[] = {
      {&like_message, "m1", "Ya diste like a este mensaje"},
      {&report_message, "m1", "No puedes reportar un mensaje al que diste like"},
      {&report_message, "m2", "Ya reportaste este mensaje"},
      {&like_message, "m2", "No puedes dar like a un mensaje que reportaste"},
  };
  for (const auto& c : cases) {
    // One set of arguments serves both commands; like_message still gives its own refusal with the
    // reason present.
    auto answer = call(c.body, {{"messageId", c.message}, {"groupId", "g"}, {"reason", "x"}});
    ASSERT_FALSE(answer) << c.refusal;
    EXPECT_EQ(answer.error(), c.refusal);
  }
  EXPECT_TRUE(taken_live_rows(*store).empty());
  // Judgments are counted per group: the same message id asked for under another group has none.
  EXPECT_EQ(moderation({"m1"}, "other-group")["m1"]["like_count"], 0);
  // The repeated m1 gives one entry, and m3, which was never stored, is answered with zeros
  // instead of being left out. weighted_sum belongs to reports and weighted_like_sum to likes, so
  // each 0.15 appears on one side.
  EXPECT_EQ(moderation({"m1", "m2", "m3", "m1"}),
            (nlohmann::json{
                {"m1", {{"like_count", 1}, {"report_count", 0}, {"weighted_sum", 0.0}, {"is_tombstoned", false},
                        {"user_liked", true}, {"user_reported", false}, {"weighted_like_sum", 0.15}}},
                {"m2", {{"like_count", 0}, {"report_count", 1}, {"weighted_sum", 0.15}, {"is_tombstoned", false},
                        {"user_liked", false}, {"user_reported", true}, {"weighted_like_sum", 0.0}}},
                {"m3", {{"like_count", 0}, {"report_count", 0}, {"weighted_sum", 0.0}, {"is_tombstoned", false},
                        {"user_liked", false}, {"user_reported", false}, {"weighted_like_sum", 0.0}}},
            }));
}

// m1 is not stored in the chat, and the answer is still the refusal for private chats.
TEST_F(LikeReportTest, PrivateChatsHaveNoLikesOrReports) {
  make_private_chat("chat-1");
  for (CommandBody body : {&like_message, &report_message}) {
    auto answer = call(body, {{"messageId", "m1"}, {"groupId", "chat-1"}, {"reason", ""}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Esto no está disponible en un chat privado.");
  }
  EXPECT_TRUE(taken_live_rows(*store).empty());
  auto reader = store->acquire_read_connection();
  // A refused judgment does not leave a reputation row for the chat either.
  EXPECT_EQ(core::query_int(*reader, "SELECT COUNT(*) FROM reputation WHERE group_id = 'chat-1'").value(), 0);
  // For a private chat the summary is an empty object, not an entry of zeros as for an unknown
  // message in a group.
  EXPECT_EQ(moderation({"m1"}, "chat-1"), nlohmann::json::object());
}

// Other members' reports already stored, then the user's own (weight 0.15).
TEST_F(LikeReportTest, EnoughReportWeightHidesTheMessageLinksAndPhonesSooner) {
  struct Case {
    const char* text;
    double others;  // weight already reported by other members
    bool hidden;
  };
  // The user's report adds 0.15 to the seeded weight. For a link, 0.9 becomes 1.05 and hides,
  // while 0.8 becomes 0.95 and does not; plain words stay at 1.05 and are hidden at 3.05. Seven
  // digits count as a phone even with spaces or letters between them, six do not.
  const Case cases[] = {
      {"https://example.org", 0.9, true},     {"mira esto http://x.y ya", 0.9, true},
      {"mira esto http://x.y ya", 0.8, false}, {"palabras normales", 0.9, false},
      {"llama al 6 1 2 3 4 5 7", 0.9, true},   {"1a2b3c4d5e6f7", 0.9, true},
      {"123456 y nada más", 0.9, false},       {"palabras normales", 2.9, true},
  };
  // A fresh id per case keeps the weights of one case from adding to the next.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(n++);
    store_message(id, c.text);
    {
      // The writer is held for this insert and released at the end of the block, before the
      // command stores its own report.
      auto writer = store->lock_writer();
      ASSERT_TRUE(core::execute_sql(*writer,
                                    "INSERT INTO reports (id, message_id, group_id, reporter_peer_id, reporter_score) "
                                    "VALUES (?1, ?2, 'g', 'someone', ?3)",
                                    "r-" + id, id, c.others));
    }
    // The seeded row is plain SQL and hides nothing by itself; the command's report is what makes
    // the total weight count.
    ASSERT_TRUE(call(&report_message, {{"messageId", id}, {"groupId", "g"}, {"reason", ""}}));
    EXPECT_EQ(moderation({id})[id]["is_tombstoned"], c.hidden) << c.text;
  }
}

TEST_F(LikeReportTest, AReportOfAMessageNotHereIsStillStoredAndPublished) {
  ASSERT_TRUE(call(&report_message, {{"messageId", "elsewhere"}, {"groupId", "g"}, {"reason", "x"}}));
  EXPECT_EQ(taken_live_rows(*store).size(), 1u);
  EXPECT_EQ(moderation({"elsewhere"})["elsewhere"]["report_count"], 1);
  // There is no message row to hide, so the flag stays false although the report is counted.
  EXPECT_EQ(moderation({"elsewhere"})["elsewhere"]["is_tombstoned"], false);
}

TEST_F(LikeReportTest, AnEmptyListReadsNothing) { EXPECT_EQ(moderation({}), nlohmann::json::object()); }

}  // namespace
}  // namespace corvetail::app::testing
