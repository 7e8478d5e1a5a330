/*
 * Checks that purging a group removes its rows from many tables in one transaction, while its key
 * and archive entry stay and other groups are untouched. The fixture fills two groups, and SQL
 * triggers that abort a delete stand in for a failure partway. The carrying variant also runs a
 * callback inside that transaction and stores the messages it returns, so the removal and the
 * arrival succeed or fail together.
 */
#include "core/store/groups_purge.hpp"

#include <gtest/gtest.h>

#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::StoreTest;
using testing::text_message;

class PurgeGroup : public StoreTest {
 protected:
  // The base SetUp must run before anything uses store(). Both groups hold a message with the same
  // id "m", so a purge that matched by message id alone would also take the one in "other". Only
  // "c" gets rows in the side tables, which lets the tests expect those to be wholly empty
  // afterwards.
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* id : {"c", "other"}) {
      Group g;
      g.id = id;
      ASSERT_TRUE(upsert_group(store(), g));
      ASSERT_TRUE(insert_message(store(), text_message(id, "m", 1, 1)));
      ASSERT_TRUE(upsert_group_key(store(), id, "ab", 1));
    }
    exec("INSERT INTO direct_chats (chat_id) VALUES ('c')");
    exec("INSERT INTO chat_requests (chat_id) VALUES ('c')");
    exec("INSERT INTO message_contenders (group_id, id, digest, wire) VALUES ('c', 'm', x'01', x'')");
    exec("INSERT INTO group_sync_state (group_id, full_history_synced) VALUES ('c', 1)");
    exec("INSERT INTO group_members (group_id, account) VALUES ('c', 'ana')");
    exec("INSERT INTO group_key_proofs (group_id, peer, key_version, proved_at) VALUES ('c', 'ana', 1, 5)");
    exec("INSERT INTO member_leaves (group_id, account, left_at, signature) VALUES ('c', 'ana', 5, x'03')");
    exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES ('c', 'x', 0, 4, 0)");
    exec("INSERT INTO message_deletions (group_id, message_id, sender, timestamp, signature) "
         "VALUES ('c', 'x', x'01', 0, x'02')");
    ASSERT_TRUE(archive_group(store(), "c", "yo"));
  }
};

TEST_F(PurgeGroup, RemovesAPrivateChatButKeepsItsKeyAndArchiveEntry) {
  ASSERT_TRUE(purge_group(store(), "c"));
  for (const char* table : {"direct_chats", "chat_requests", "message_contenders", "group_sync_state",
                            "group_members", "group_key_proofs", "member_leaves", "hist_known_absent",
                            "message_deletions"}) {
    EXPECT_EQ(count_rows(table), 0) << table;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE group_id = 'c'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM groups WHERE id = 'c'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_stats WHERE group_id = 'c'"), 0);
  // The key outlives the chat, as does the archive entry checked next.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_keys WHERE group_id = 'c'"), 1);
  EXPECT_TRUE(ok(is_group_archived(store(), "c")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE group_id = 'other'"), 1);
}

TEST_F(PurgeGroup, UnknownIdChangesNothing) {
  // Purging an id that has no rows is a success, not an error.
  ASSERT_TRUE(purge_group(store(), "nowhere"));
  EXPECT_EQ(count_rows("messages"), 2);
  EXPECT_EQ(count_rows("groups"), 2);
}

TEST_F(PurgeGroup, IsAllOrNothing) {
  // A delete trigger like this fires only for a row that is really deleted, so the failure also
  // shows that "c" has a group_stats row, though SetUp never inserts one directly. Whatever the
  // purge removed before the abort must be back afterwards.
  exec("CREATE TRIGGER keep_stats BEFORE DELETE ON group_stats BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(purge_group(store(), "c"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE group_id = 'c'"), 1);
  EXPECT_EQ(count_rows("direct_chats"), 1);
}

// The chat's messages made again for the chat that takes its place arrive there with the purge,
// or, when the purge is refused, not at all: never in both places, never in neither. They are
// made from what the purge's own transaction reads, and what their maker writes beside them on
// its connection stays or goes with them.
TEST_F(PurgeGroup, CarriedRowsArriveWithThePurgeOrNotAtAll) {
  // The refused pass comes first because it must leave everything as it was; the second pass then
  // starts from the same rows. After a purge that succeeds there would be no chat left to refuse.
  for (const bool refused : {true, false}) {
    if (refused) exec("CREATE TRIGGER keep_chat BEFORE DELETE ON direct_chats BEGIN SELECT RAISE(ABORT, 'no'); END");
    std::size_t read = 0;
    // Reads and writes through the connection it is given, which is the one holding the purge's
    // transaction. That is why the config row it writes disappears when the purge is refused.
    const auto carry = [&](Connection& writer) -> Result<std::vector<ChatMessage>> {
      auto rows = list_group_messages_locked(writer, "c");
      if (!rows) return tl::unexpected(rows.error());
      read = rows->size();
      if (auto noted = set_config_locked(writer, "carried", "moved-1,moved-2"); !noted) {
        return tl::unexpected(noted.error());
      }
      return std::vector<ChatMessage>{text_message("other", "moved-1", 1, 1),
                                      text_message("other", "moved-2", 1, 2, "¿sigues?")};
    };
    EXPECT_EQ(purge_group_carrying(store(), "c", carry).has_value(), !refused);
    // One row in both passes: the callback runs while the chat's message is still there, before
    // the purge has deleted it.
    EXPECT_EQ(read, 1u) << "the chat's row, read inside the purge";
    // "other" starts with one message of its own, so the two carried ones make 3, and a refused
    // purge leaves 1.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE group_id = 'other'"), refused ? 1 : 3) << refused;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE group_id = 'c'"), refused ? 1 : 0) << refused;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM config WHERE key = 'carried'"), refused ? 0 : 1) << refused;
    if (refused) exec("DROP TRIGGER keep_chat");
  }
}

}  // namespace
}  // namespace corvetail::core
