/*
 * Checks how local items are set aside in acct_foreign when the account state is reset, and how
 * they come back. acct_reset marks each item's key under the recorded account and empties the
 * acct_ work tables in one step that either happens whole or not at all. After that a mark leaves
 * in one of two ways: acct_claim removes it and queues the key in acct_changes, while
 * acct_forget_foreign removes it and queues nothing.
 */
#include "core/store/account_foreign.hpp"

#include <gtest/gtest.h>

#include "core/store/account_records.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

using Keys = std::vector<std::string>;

class AccountForeignTest : public StoreTest {
 protected:
  Keys marked(std::string_view account) {
    return query_texts(store(), "SELECT key FROM acct_foreign WHERE account = '" + std::string(account) +
                                    "' ORDER BY key");
  }
  // Gives one or more rows to each key family that the reset test expects. chat1 also has a group
  // key, yet must come out only as chat/chat1, and the blob ids must come out as lowercase hex.
  void add_every_family() {
    exec("INSERT INTO groups (id) VALUES ('g1');"
         "INSERT INTO group_keys (group_id, key_hex) VALUES ('g1', 'aa'), ('chat1', 'bb');"
         "INSERT INTO direct_chats (chat_id) VALUES ('chat1');"
         "INSERT INTO chat_links (token) VALUES (X'FF00');"
         "INSERT INTO shared_files (cid) VALUES ('c');"
         "INSERT INTO shared_albums (id) VALUES ('al');"
         "INSERT INTO shared_file_albums (cid, album_id) VALUES ('c', 'al');"
         "INSERT INTO saved_invitations (group_id, key_hex) VALUES ('i1', 'aa');"
         "INSERT INTO chat_blocked (peer) VALUES (X'0A1B');"
         "INSERT INTO config (key, value) VALUES ('read_ts:g1', '0'), ('album-proposal:discarded:p1', '1'),"
         " ('moderation:filter_enabled', 'true'), ('pchat:epoch', '2'), ('pchat:allow_from_groups', 'true');");
  }
};

TEST_F(AccountForeignTest, ResetMarksEveryItemAndWipesTheAccountState) {
  add_every_family();
  ASSERT_TRUE(put_acct_state(store(), std::vector<RecordV1>{RecordV1{"grp/g1", 1, 1, 1, false, {}}}));
  // acctx and account lack the colon, so they show that the reset clears the "acct:" prefix and
  // not everything that starts with acct.
  exec("INSERT INTO acct_inflight (key) VALUES ('x'); INSERT INTO acct_apply_pending (key) VALUES ('y');"
       "INSERT INTO config (key, value) VALUES ('acct:boot', '1'), ('acctx', 'keep'), ('account', 'keep');");

  ASSERT_TRUE(acct_reset(store()));

  EXPECT_EQ(marked(""), (Keys{"block/0a1b", "chat/chat1", "grp/g1", "inv/i1", "lnk/ff00", "mod/disc/p1", "mod/filter",
                             "read/g1", "set/allow_from_groups", "set/inbox_epoch", "vault/album/al", "vault/file/c",
                             "vault/member/c/al"}));
  for (const char* table : {"acct_state", "acct_changes", "acct_inflight", "acct_apply_pending"}) {
    EXPECT_EQ(count_rows(table), 0) << table;
  }
  EXPECT_EQ(query_texts(store(), "SELECT key FROM config WHERE key IN ('acct:boot', 'acctx', 'account') ORDER BY key"),
            (Keys{"account", "acctx"}));
  // Marking leaves the item's own row in place.
  EXPECT_EQ(count_rows("shared_files"), 1);
}

TEST_F(AccountForeignTest, ASecondResetKeepsEarlierMarksAndUsesTheRecordedAccount) {
  exec("INSERT INTO shared_files (cid) VALUES ('old')");
  ASSERT_TRUE(acct_reset(store()));
  // 'old' is already marked by the first reset, so only 'new' may be filed under AB.
  exec("INSERT INTO shared_files (cid) VALUES ('new'); INSERT INTO config (key, value) VALUES ('acct:account', 'AB')");
  ASSERT_TRUE(acct_reset(store()));

  EXPECT_EQ(marked(""), (Keys{"vault/file/old"}));
  EXPECT_EQ(marked("AB"), (Keys{"vault/file/new"}));
  // The reset clears the recorded account too, after using it for the marks.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM config WHERE key = 'acct:account'"), 0);
  EXPECT_TRUE(*has_foreign_account_keys(store(), "AB"));
  // Only marks under the given account count, so the mark on 'old' does not make this true.
  EXPECT_FALSE(*has_foreign_account_keys(store(), "CD"));
}

TEST_F(AccountForeignTest, AFailedResetChangesNothing) {
  // A row trigger fires only if a row is deleted, so without the acct_inflight row the reset would
  // succeed.
  exec("INSERT INTO shared_files (cid) VALUES ('c');"
       "CREATE TEMP TRIGGER boom BEFORE DELETE ON acct_inflight BEGIN SELECT RAISE(ABORT, 'boom'); END;"
       "INSERT INTO acct_inflight (key) VALUES ('x');");
  ASSERT_FALSE(acct_reset(store()));
  EXPECT_EQ(count_rows("acct_foreign"), 0);
  // The changes queued before the reset are still there, so its deletes were rolled back along
  // with its marks.
  EXPECT_GT(count_rows("acct_changes"), 0);
}

TEST_F(AccountForeignTest, ClaimRemovesMarksAndQueuesOnlyTheMarkedKeys) {
  EXPECT_EQ(*acct_claim(store(), Keys{"vault/file/a"}), 0u);

  // The queue is emptied so that what it holds later can come only from acct_claim.
  exec("INSERT INTO acct_foreign (key, account) VALUES ('vault/file/a', 'AB'), ('grp/g', '');"
       "DELETE FROM acct_changes;");
  EXPECT_EQ(*acct_claim(store(), Keys{}), 0u);
  EXPECT_EQ(*acct_claim(store(), Keys{"unmarked"}), 0u);
  EXPECT_EQ(count_rows("acct_changes"), 0);

  auto claimed = acct_claim(store(), Keys{"grp/g", "unmarked", "vault/file/a"});
  ASSERT_TRUE(claimed);
  // Three keys are given and two carry a mark; the result counts the marks removed, not the keys
  // passed.
  EXPECT_EQ(*claimed, 2u);
  EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_changes ORDER BY key"), (Keys{"grp/g", "vault/file/a"}));
  EXPECT_EQ(count_rows("acct_foreign"), 0);
}

TEST_F(AccountForeignTest, ForgetRemovesAMarkWithoutQueueing) {
  exec("INSERT INTO acct_foreign (key, account) VALUES ('grp/g', 'AB'); DELETE FROM acct_changes;");
  auto account = get_foreign_account(store(), "grp/g");
  // The outer check is for a store error, the inner one for a key without a mark.
  ASSERT_TRUE(account && *account);
  EXPECT_EQ(**account, "AB");

  // The result tells whether there was a mark to remove; a key without one is not an error.
  EXPECT_FALSE(*acct_forget_foreign(store(), "grp/other"));
  EXPECT_TRUE(*acct_forget_foreign(store(), "grp/g"));
  EXPECT_FALSE(*get_foreign_account(store(), "grp/g"));
  EXPECT_EQ(count_rows("acct_changes"), 0);
}

}  // namespace
}  // namespace corvetail::core::testing
