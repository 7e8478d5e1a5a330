/*
 * Checks what becomes of several copies of one message id that compete for its place in the store.
 * The copies wait in the message_contenders table; settling a message opens them with the group
 * key, tries Signed ones before Unsigned ones, and moves one that is admitted into messages. A
 * stored row that is still unconfirmed can also be replaced later by a Signed contender, from its
 * own sender or from any, as the caller asks. The kind of seal, the message's timestamp and the
 * node's clock decide together, and each admission shows in the returned count.
 */
#include "core/messaging/message_contenders.hpp"

#include <gtest/gtest.h>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/message_conditions.hpp"
#include "core/store/messages_contenders.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::BodyKind;
using testing::group_key_of;
using testing::keypair_from_seed;
using testing::ok;
using testing::own_message;
using testing::peer_id_of;
using testing::sealed_row;

// Given as the node's clock where the later rule for unconfirmed rows is not what the test is
// about.
constexpr std::int64_t kBeforeCutoff = kUnsignedCutoff - 1000;

// The tests share one author, one rival and one group key. The message member is the template that
// the sealed copies are made from, so its group and id are the ones that stored() looks up.
class ReceivedInStore : public testing::StoreTest {
 protected:
  p2p::Keypair author = keypair_from_seed(1);
  p2p::Keypair rival = keypair_from_seed(2);
  GroupKeyBytes key = group_key_of(5);
  ChatMessage message = own_message(author);
  std::vector<std::string> saved_keys_of;
  // Stands in for the code that keeps media keys and writes down the id of each message it is
  // called with, so a test can see which copy was admitted and how often.
  MediaKeySaver saver = [this](const ChatMessage& m) { saved_keys_of.push_back(m.id); };

  // The writer lock ends with this helper, so it is released before the test settles anything
  // through the same store.
  void add_contender(const ChatMessage& m) {
    auto writer = store().lock_writer();
    ASSERT_EQ(add_message_contender(*writer, m, store_now_seconds()), true);
  }
  void store_key() { ASSERT_TRUE(upsert_group_key(store(), message.group_id, group_key_text(key), 1)); }
  // Stores the message as an unsigned, so unconfirmed, row of the given time.
  ChatMessage store_unconfirmed(std::int64_t timestamp) {
    // This changes the fixture's own message, so copies a test makes from it afterwards start with
    // this timestamp. The returned row is the one to hand to replace_with_signed_contender.
    message.timestamp = timestamp;
    ChatMessage row = sealed_row(author, message, key, BodyKind::Unsigned);
    EXPECT_TRUE(insert_message_atomic(store(), row, InsertOrigin::OtherPeer));
    return row;
  }
  // A Signed copy of the same id from another sender.
  void add_rival_contender(std::int64_t timestamp) {
    ChatMessage from_rival = own_message(rival);
    from_rival.timestamp = timestamp;
    add_contender(sealed_row(rival, from_rival, key, BodyKind::Signed));
  }
  std::optional<ChatMessage> stored() { return ok(get_message(store(), message.group_id, message.id)); }
};

TEST_F(ReceivedInStore, StoredVerdicts) {
  // With nothing stored under the id yet, the verdict is None.
  EXPECT_EQ(open_stored_message(store(), message, key).verdict, StoredVerdict::None);
  message.timestamp = 500;
  const ChatMessage sealed = sealed_row(author, message, key, BodyKind::Unsigned);
  ASSERT_TRUE(insert_message_atomic(store(), sealed, InsertOrigin::OtherPeer));
  const StoredMessageCheck unconfirmed = open_stored_message(store(), message, key);
  // The check also gives back the stored row's time, here the 500 it was sealed with, along with
  // the verdict.
  EXPECT_EQ(unconfirmed.verdict, StoredVerdict::Unconfirmed);
  EXPECT_EQ(unconfirmed.timestamp, 500);

  // A pseudonymous row stored opened: author shown, pseudonym kept in wire_sender.
  ChatMessage other = own_message(author, "m-2");
  // The row is opened before it is stored, so the store gets clear text and the author's identity,
  // while the seal was made under a pseudonym.
  const ChatMessage pseudonymous = *seal_group_row(other, key, author, true);
  auto opened = open_sealed_message(pseudonymous, key);
  ASSERT_TRUE(opened);
  ASSERT_FALSE(opened->message.wire_sender.empty());
  ASSERT_TRUE(insert_message_atomic(store(), opened->message, InsertOrigin::OtherPeer));
  // The lookup uses the plain message, which knows nothing of the pseudonym, and the stored row
  // still checks as Signed.
  EXPECT_EQ(open_stored_message(store(), other, key).verdict, StoredVerdict::Signed);
}

TEST_F(ReceivedInStore, OwnRowServesSigned) {
  const ChatMessage row = sealed_row(author, message, key, BodyKind::Signed);
  // An own row is kept in clear with the sealed body and the seal beside it. It can be served as
  // signed only while the clear fields still agree with what was sealed.
  ChatMessage stored_row = message;
  stored_row.enc_body = row.enc_body;
  stored_row.seal = row.seal;
  EXPECT_TRUE(own_row_serves_signed(stored_row, key));
  stored_row.media_size += 1;  // the stored row no longer matches what was signed
  EXPECT_FALSE(own_row_serves_signed(stored_row, key));
  // Starts again from the clear message, so the changed media_size is gone and the absent seal is
  // the one reason left to refuse.
  stored_row = message;
  stored_row.enc_body = row.enc_body;
  EXPECT_FALSE(own_row_serves_signed(stored_row, key));  // no seal
}

TEST_F(ReceivedInStore, SignedContenderIsTriedFirst) {
  ChatMessage early = message;
  early.timestamp = 100;
  ChatMessage late = message;
  late.timestamp = 200;
  add_contender(sealed_row(author, early, key, BodyKind::Unsigned));
  add_contender(sealed_row(author, late, key, BodyKind::Signed));
  // The unsigned copy was added first and has the earlier time, 100 against 200, yet the signed
  // one wins. One row is admitted and the loser goes too, so the contenders table ends empty.
  EXPECT_EQ(settle_message_contenders(store(), message.group_id, message.id, key, saver, kBeforeCutoff), 1u);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->timestamp, 200);
  EXPECT_EQ(stored()->text, "hola");
  // The saver ran once, for the admitted copy; the one that lost leaves no call behind.
  EXPECT_EQ(saved_keys_of, std::vector<std::string>{message.id});
  EXPECT_EQ(count_rows("message_contenders"), 0);
}

TEST_F(ReceivedInStore, UnsignedContendersAroundTheCutoff) {
  struct Case {
    std::int64_t timestamp;
    std::size_t admitted;
  };
  // The message's own timestamp decides here, as the clock is the same in both cases. The cutoff
  // second itself is already refused; the second before it is the last one admitted.
  const Case cases[] = {{kUnsignedCutoff, 0}, {kUnsignedCutoff - 1, 1}};
  for (const Case& c : cases) {
    // An id for each case keeps the row admitted by one from standing in the way of another.
    ChatMessage m = own_message(author, "id-" + std::to_string(c.timestamp));
    m.timestamp = c.timestamp;
    add_contender(sealed_row(author, m, key, BodyKind::Unsigned));
    EXPECT_EQ(settle_message_contenders(store(), m.group_id, m.id, key, saver, kBeforeCutoff), c.admitted)
        << c.timestamp;
  }
}

// From 2027 on (by the node's clock) an unsigned copy may stand in for a stored unconfirmed row
// only when both carry the same timestamp; before then, or with no clock, it always may. An
// album card shows it: the store takes a newer version of an album in place of the stored one.
TEST_F(ReceivedInStore, UnsignedContenderOverAnUnconfirmedRowAfterTheCutoff) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> now;
    std::size_t admitted;
  };
  const Case cases[] = {
      {"after the cutoff", kUnsignedCutoff, 0},
      {"long after the cutoff", kUnsignedCutoff + 86'400, 0},
      {"before the cutoff", kUnsignedCutoff - 1, 1},
      {"no clock", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    // The case's name serves as the message id, so every case has its own stored row and its own
    // contender.
    ChatMessage album = own_message(author, c.name);
    album.media_type = std::string(kAlbumMediaType);
    // Both times, 500 here and 501 for the newer version, lie far below the cutoff, so the
    // contender's own date never refuses it and the clock alone makes the difference.
    album.timestamp = 500;
    ASSERT_TRUE(insert_message_atomic(store(), sealed_row(author, album, key, BodyKind::Unsigned), InsertOrigin::OtherPeer));
    ChatMessage newer = album;
    newer.timestamp = 501;
    newer.text = "nueva versión";
    add_contender(sealed_row(author, newer, key, BodyKind::Unsigned));

    EXPECT_EQ(settle_message_contenders(store(), album.group_id, album.id, key, saver, c.now), c.admitted) << c.name;
    auto now_stored = ok(get_message(store(), album.group_id, album.id));
    ASSERT_TRUE(now_stored) << c.name;
    // With the clock at the cutoff, 501 is not the stored 500, so the stored version stays. One
    // second earlier, or with no clock, the newer version replaces it and 501 is read back.
    EXPECT_EQ(now_stored->timestamp, c.admitted ? 501 : 500) << c.name;
  }
}

TEST_F(ReceivedInStore, ForgedAndUnknownContendersAreNeverAdmitted) {
  add_contender(sealed_row(author, message, key, BodyKind::Forged));
  // One second apart, so the two contenders are not the same message under two seals.
  ChatMessage other = message;
  other.timestamp += 1;
  add_contender(sealed_row(author, other, key, BodyKind::UnknownSuite));
  EXPECT_EQ(settle_message_contenders(store(), message.group_id, message.id, key, saver, kBeforeCutoff), 0u);
  EXPECT_FALSE(stored());
  // A copy that can be judged and is refused is dropped for good. Compare the store error below,
  // where the contender has to stay.
  EXPECT_EQ(count_rows("message_contenders"), 0);
}

TEST_F(ReceivedInStore, StoreErrorKeepsContendersForTheNextTry) {
  add_contender(sealed_row(author, message, key, BodyKind::Signed));
  // The trigger makes each insert into messages fail, while the contenders can still be read and
  // deleted. SQLite shows a TEMP trigger only to the connection that made it, so exec has to run
  // on the one that writes.
  exec("CREATE TEMP TRIGGER refuse_messages BEFORE INSERT ON main.messages BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(settle_message_contenders(store(), message.group_id, message.id, key, saver, kBeforeCutoff), 0u);
  // A count of 0 alone does not tell a refusal from a failed write; the contender still being
  // there does. Deleting it before the insert succeeded would lose the message.
  EXPECT_EQ(count_rows("message_contenders"), 1);
  exec("DROP TRIGGER temp.refuse_messages");
  // Nothing was added again: the same contender is admitted once the store accepts writes.
  EXPECT_EQ(settle_message_contenders(store(), message.group_id, message.id, key, saver, kBeforeCutoff), 1u);
  EXPECT_EQ(count_rows("message_contenders"), 0);
}

TEST_F(ReceivedInStore, ReplaceWithSignedContender) {
  // Three calls run on the same state. The first two must change nothing, or the last would not
  // find the contender it needs.
  const ChatMessage unconfirmed = store_unconfirmed(100);
  add_rival_contender(150);
  store_key();

  // With a key that is not the group's nothing opens, and the contender is not taken for a forgery
  // because of it.
  EXPECT_EQ(replace_with_signed_contender(store(), unconfirmed, group_key_of(6), ContenderSender::Any, saver,
                                          kBeforeCutoff),
            0u);
  // Strict: the only Signed contender is another sender's.
  EXPECT_EQ(replace_with_signed_contender(store(), unconfirmed, key, ContenderSender::SameAsRow, saver,
                                          kBeforeCutoff),
            0u);
  EXPECT_EQ(stored()->enc_body, unconfirmed.enc_body);
  // Both refusals left the contender in place, so a later call with the right key and a wider rule
  // can still use it.
  EXPECT_EQ(count_rows("message_contenders"), 1);
  // Lenient: any Signed contender confirms.
  EXPECT_EQ(replace_with_signed_contender(store(), unconfirmed, key, ContenderSender::Any, saver, kBeforeCutoff),
            1u);
  // Under Any the row changes hands: the sender and the time are now the rival's, 150 instead of
  // 100.
  EXPECT_EQ(stored()->sender_peer_id, peer_id_of(rival));
  EXPECT_EQ(stored()->timestamp, 150);
}

TEST_F(ReceivedInStore, StrictReplacementTakesASignedCopyFromTheRowsSender) {
  const ChatMessage unconfirmed = store_unconfirmed(100);
  // A Signed contender from the wrong sender must not end the search, or the genuine copy behind
  // it would not be reached.
  add_rival_contender(200);  // listed first, passed over
  ChatMessage genuine = message;
  genuine.timestamp = 150;
  genuine.text = "la buena";
  add_contender(sealed_row(author, genuine, key, BodyKind::Signed));
  store_key();

  EXPECT_EQ(replace_with_signed_contender(store(), unconfirmed, key, ContenderSender::SameAsRow, saver,
                                          kBeforeCutoff),
            1u);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->sender_peer_id, peer_id_of(author));
  // The whole content comes from the signed copy, not just its seal: the text is the new one and
  // the time moves from 100 to 150.
  EXPECT_EQ(stored()->text, "la buena");
  EXPECT_EQ(stored()->timestamp, 150);
  // The rival's copy is cleared away along with the one that was used.
  EXPECT_EQ(count_rows("message_contenders"), 0);
}

}  // namespace
}  // namespace corvetail::core
