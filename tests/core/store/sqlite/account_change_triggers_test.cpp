// Which changes queue which account keys in acct_changes.
#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

// Each test reads acct_changes back as a plain list of keys, so a check shows which keys a change
// queued but not when; the test that looks at the `at` column asks for it itself.
class AccountChangeTriggers : public StoreTest {
 protected:
  // Sorted by key, so a change that queues two keys compares equal to a literal list whatever
  // order the triggers ran in. A failing query is reported by the EXPECT and gives an empty list,
  // so the cases that expect no key do not pass unnoticed on it.
  std::vector<std::string> queued() {
    auto reader = store().acquire_read_connection();
    auto stmt = reader->prepare("SELECT key FROM acct_changes ORDER BY key");
    auto keys = stmt->query_rows([](const Statement& row) { return row.column_text(0); });
    EXPECT_TRUE(keys);
    return keys.value_or(std::vector<std::string>{});
  }
  void clear_queue() { exec("DELETE FROM acct_changes"); }
  // Runs `setup` and then `change`; the keys that `change` alone queued.
  std::vector<std::string> queued_by(const std::string& setup, const std::string& change) {
    if (!setup.empty()) exec(setup);
    // The setup fires triggers too: inserting 'c2' queues vault/file/c2, the very key its deletion
    // is expected to queue. Without clearing here, the delete case would pass on the insert's key.
    clear_queue();
    exec(change);
    return queued();
  }
};

using Keys = std::vector<std::string>;

// The cases share one store and run in the order listed, and several rest on rows that earlier
// ones left: g1 is inserted without a key, then gets one, then is renamed and given a new member
// count. Moving or removing one of them changes what the later ones test.
TEST_F(AccountChangeTriggers, QueueTheKeyOfEachAccountChange) {
  struct Case {
    const char* what;
    std::string setup;
    std::string change;
    // Written in ascending order, as queued() returns them.
    Keys keys;
  };
  // Blob columns reach the key as lower-case hex: x'0A1B' gives block/0a1b. For cursors, INSERT OR
  // REPLACE queues the key even when the value is the same, while an UPDATE does so only when the
  // value differs. The 'readXts:g1' case guards the prefix match: in a LIKE pattern an underscore
  // stands for any character, so 'read_ts:%' would match it as well.
  const std::vector<Case> cases = {
      {"vault file insert", "", "INSERT INTO shared_files (cid) VALUES ('c1')", {"vault/file/c1"}},
      {"vault file delete", "INSERT INTO shared_files (cid) VALUES ('c2')", "DELETE FROM shared_files WHERE cid = 'c2'",
       {"vault/file/c2"}},
      {"vault file cid change", "INSERT INTO shared_files (cid) VALUES ('a')",
       "UPDATE shared_files SET cid = 'b' WHERE cid = 'a'", {"vault/file/a", "vault/file/b"}},
      {"vault file date only", "INSERT INTO shared_files (cid) VALUES ('d')",
       "UPDATE shared_files SET media_ts = 5, album_id = 'x' WHERE cid = 'd'", {}},
      {"media key of a vault file", "INSERT INTO shared_files (cid) VALUES ('v')",
       "INSERT INTO media_keys (cid, key_hex) VALUES ('v', 'aa')", {"vault/file/v"}},
      {"media key of another file", "", "INSERT INTO media_keys (cid, key_hex) VALUES ('w', 'aa')", {}},
      {"album", "", "INSERT INTO shared_albums (id) VALUES ('al')", {"vault/album/al"}},
      {"album membership", "", "INSERT INTO shared_file_albums (cid, album_id) VALUES ('c', 'al')",
       {"vault/member/c/al"}},
      {"saved invitation", "", "INSERT INTO saved_invitations (group_id, key_hex) VALUES ('g', 'k')", {"inv/g"}},
      {"blocked peer", "", "INSERT INTO chat_blocked (peer) VALUES (x'0A1B')", {"block/0a1b"}},
      {"chat link", "", "INSERT INTO chat_links (token) VALUES (x'FF00')", {"lnk/ff00"}},
      {"direct chat", "", "INSERT INTO direct_chats (chat_id) VALUES ('ch')", {"chat/ch"}},
      {"group without key", "", "INSERT INTO groups (id) VALUES ('g1')", {}},
      {"key of that group", "", "INSERT INTO group_keys (group_id, key_hex) VALUES ('g1', 'k')", {"grp/g1"}},
      {"keyed group renamed", "", "UPDATE groups SET name = 'n' WHERE id = 'g1'", {"grp/g1"}},
      {"keyed group member count", "", "UPDATE groups SET member_count = 9, topic_ids = '[\"t\"]' WHERE id = 'g1'",
       {}},
      {"read cursor", "", "INSERT OR REPLACE INTO config (key, value) VALUES ('read_ts:g1', '5')", {"read/g1"}},
      {"same cursor again", "", "INSERT OR REPLACE INTO config (key, value) VALUES ('read_ts:g1', '5')", {"read/g1"}},
      {"cursor updated to the same value", "", "UPDATE config SET value = '5' WHERE key = 'read_ts:g1'", {}},
      {"cursor updated to another value", "", "UPDATE config SET value = '6' WHERE key = 'read_ts:g1'", {"read/g1"}},
      {"key like a cursor", "", "INSERT INTO config (key, value) VALUES ('readXts:g1', '5')", {}},
      {"discarded proposal", "", "INSERT INTO config (key, value) VALUES ('album-proposal:discarded:p', '1')",
       {"mod/disc/p"}},
      {"content filter", "", "INSERT INTO config (key, value) VALUES ('moderation:filter_enabled', 'true')",
       {"mod/filter"}},
      {"inbox epoch", "", "INSERT INTO config (key, value) VALUES ('pchat:epoch', '2')", {"set/inbox_epoch"}},
      {"chats from groups", "", "INSERT INTO config (key, value) VALUES ('pchat:allow_from_groups', 'true')",
       {"set/allow_from_groups"}},
      {"other setting", "", "INSERT INTO config (key, value) VALUES ('lethe:enabled', 'true')", {}},
  };
  // EXPECT rather than ASSERT, so one wrong case is named by `what` and the rest still run.
  for (const auto& c : cases) EXPECT_EQ(queued_by(c.setup, c.change), c.keys) << c.what;
}

// The key is planted with time 0 before the album is inserted. One row with a later time shows
// that the trigger updates the waiting entry: it neither adds a second one nor leaves the old time
// in place.
TEST_F(AccountChangeTriggers, AQueuedKeyOnlyGetsANewerTime) {
  exec("INSERT INTO acct_changes (key, at) VALUES ('vault/album/al', 0)");
  exec("INSERT INTO shared_albums (id) VALUES ('al')");
  EXPECT_EQ(count_rows("acct_changes"), 1);
  EXPECT_GT(scalar("SELECT at FROM acct_changes WHERE key = 'vault/album/al'"), 0);
}

TEST_F(AccountChangeTriggers, ARealCursorWriteEndsTheProvisionalMark) {
  // The cursor row comes first in the list because writing a cursor removes its read_auto row. In
  // the other order the mark would be gone before the test began.
  exec("INSERT INTO config (key, value) VALUES ('read_ts:g1', '5'), ('read_auto:g1', '5')");
  exec("UPDATE config SET value = '5' WHERE key = 'read_ts:g1'");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM config WHERE key = 'read_auto:g1'"), 1) << "unchanged value";
  // The same value as before, but written as a new row, and that alone ends the mark.
  exec("INSERT OR REPLACE INTO config (key, value) VALUES ('read_ts:g1', '5')");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM config WHERE key = 'read_auto:g1'"), 0);
}

TEST_F(AccountChangeTriggers, AFailingStatementQueuesNothing) {
  exec("INSERT INTO shared_files (cid) VALUES ('c')");
  clear_queue();
  auto writer = store().lock_writer();
  // 'c' is already stored, so the insert is refused, and whatever its triggers wrote is undone
  // with the statement.
  EXPECT_FALSE(writer->exec("INSERT INTO shared_files (cid) VALUES ('c')"));
  // The first album insert succeeds and queues its key inside the open transaction; the second
  // repeats the id and fails, so COMMIT is not reached.
  EXPECT_FALSE(writer->exec("BEGIN; INSERT INTO shared_albums (id) VALUES ('a'); INSERT INTO shared_albums (id) "
                            "VALUES ('a'); COMMIT;"));
  // Without this the transaction would stay open and the count below, read on the same connection,
  // would still see the key queued for album 'a'.
  rollback_if_open(*writer);
  auto stmt = writer->prepare("SELECT COUNT(*) FROM acct_changes");
  ASSERT_TRUE(stmt && *stmt->step());
  // The fallback is -1, so a failed read cannot pass for an empty queue.
  EXPECT_EQ(stmt->column_int(0).value_or(-1), 0);
}

}  // namespace
}  // namespace corvetail::core::testing
