/*
 * Checks the later opening of group messages that were stored while still sealed. Rows are
 * inserted closed, with no text, and one pass with the group key then goes through what is pending
 * in group "ab". A row that opens gets its clear fields and counts in the result, a forged one is
 * deleted, and one sealed with another key is left as it is. Before any of this the pass has to
 * know that the id is not a private chat's; if it is, or if that cannot be read, it opens nothing.
 */
#include "core/messaging/pending_open.hpp"

#include <gtest/gtest.h>

#include "core/crypto/group_key_text.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::BodyKind;
using testing::group_key_of;
using testing::keypair_from_seed;
using testing::ok;
using testing::own_message;
using testing::sealed_row;

class PendingOpen : public testing::StoreTest {
 protected:
  p2p::Keypair author = keypair_from_seed(1);
  GroupKeyBytes key = group_key_of(5);
  std::vector<std::string> saved_keys_of;
  MediaKeySaver saver = [this](const ChatMessage& m) { saved_keys_of.push_back(m.id); };

  // Puts a row in the store as if another node had sent it. A null sealed_with means the fixture's
  // key; a different key gives a row this group's key cannot open.
  ChatMessage receive(std::string id, BodyKind kind, std::int64_t timestamp = 1'700'000'000,
                      const GroupKeyBytes* sealed_with = nullptr) {
    ChatMessage m = own_message(author, std::move(id));
    m.timestamp = timestamp;
    const ChatMessage row = sealed_row(author, m, sealed_with ? *sealed_with : key, kind);
    EXPECT_EQ(insert_message_atomic(store(), row, InsertOrigin::OtherPeer), InsertOutcome::Inserted);
    return row;
  }
  // The clock is set 100 seconds before the cutoff, so what is refused in these tests is refused
  // for the row's own time or seal.
  std::size_t open_all() { return open_pending_group_messages(store(), "ab", key, saver, kUnsignedCutoff - 100); }
  std::optional<ChatMessage> stored(const std::string& id) { return ok(get_message(store(), "ab", id)); }
};

TEST_F(PendingOpen, NothingToDo) {
  EXPECT_EQ(open_all(), 0u);
  // This row would open if "ab" were a group, as SignedRowIsOpenedOnce shows; the direct chat
  // inserted under the same id is what holds it back.
  receive("m1", BodyKind::Signed);
  DirectChatRow chat;
  chat.chat_id = "ab";
  chat.peer = Bytes(38, 7);
  ASSERT_TRUE(insert_direct_chat(store(), chat));
  EXPECT_EQ(open_all(), 0u);
  EXPECT_TRUE(stored("m1")->text.empty());
}

// A chat's rows open by the chat's own seal; when the store cannot tell a chat from a group,
// no group key opens anything.
TEST_F(PendingOpen, NothingOpensWhenTheStoreCannotTellAChat) {
  receive("m1", BodyKind::Signed);
  // Without the table the lookup fails, which is not the same as finding no chat. Taking the
  // failure for a group would try the group key on a chat's rows.
  exec("DROP TABLE direct_chats");
  EXPECT_EQ(open_all(), 0u);
  EXPECT_TRUE(stored("m1")->text.empty());
}

TEST_F(PendingOpen, SignedRowIsOpenedOnce) {
  const ChatMessage row = receive("m1", BodyKind::Signed);
  EXPECT_EQ(open_all(), 1u);
  const auto opened = stored("m1");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text, "hola");
  EXPECT_EQ(opened->sender_name, "Ana");
  // Opening adds the clear fields and leaves the sealed body and the seal as they arrived, so the
  // signed row is still complete.
  EXPECT_EQ(opened->enc_body, row.enc_body);
  EXPECT_EQ(opened->seal, row.seal);
  EXPECT_EQ(saved_keys_of, std::vector<std::string>{"m1"});
  // An opened row is no longer pending, so a second pass counts nothing.
  EXPECT_EQ(open_all(), 0u);
}

TEST_F(PendingOpen, UnsignedRowsAroundTheCutoffAndUnknownSuites) {
  struct Case {
    const char* id;
    BodyKind kind;
    std::int64_t timestamp;
    bool opened;
  };
  // The times are written out, not taken from kUnsignedCutoff, so the test also notices if the
  // constant moves. An unknown suite stays closed on either side of the cutoff.
  const Case cases[] = {
      {"last-second", BodyKind::Unsigned, 1'798'761'599, true},
      {"cutoff", BodyKind::Unsigned, 1'798'761'600, false},
      {"unknown-old", BodyKind::UnknownSuite, 1'000, false},
      {"unknown-new", BodyKind::UnknownSuite, 1'900'000'000, false},
  };
  // All rows are received before the single pass, so the ones that stay closed must not keep the
  // good one from opening.
  for (const Case& c : cases) receive(c.id, c.kind, c.timestamp);
  EXPECT_EQ(open_all(), 1u);
  for (const Case& c : cases) {
    const auto row = stored(c.id);
    ASSERT_TRUE(row) << c.id;
    EXPECT_EQ(row->text == "hola", c.opened) << c.id;
    // The seal of a row that does not open Signed is not served any more.
    EXPECT_TRUE(row->seal.empty()) << c.id;
  }
}

// The right key shows this row to be false, so it is deleted and not counted.
TEST_F(PendingOpen, ForgedRowIsRemoved) {
  receive("m1", BodyKind::Forged);
  EXPECT_EQ(open_all(), 0u);
  EXPECT_FALSE(stored("m1"));
}

// Failing to open under this key proves nothing against the row, so unlike a forged one it is
// kept, its body untouched, and may open with its own key.
TEST_F(PendingOpen, RowOfAnotherKeyStaysClosed) {
  const GroupKeyBytes other = group_key_of(6);
  const ChatMessage row = receive("m1", BodyKind::Signed, 1'700'000'000, &other);
  EXPECT_EQ(open_all(), 0u);
  EXPECT_EQ(stored("m1")->enc_body, row.enc_body);
  EXPECT_TRUE(stored("m1")->text.empty());
}

}  // namespace
}  // namespace corvetail::core
