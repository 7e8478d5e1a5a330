/*
 * Follows the keys of changed account items through a queue kept in the store. Noting a change
 * queues its key with a time, taking a batch moves the oldest keys into an in-flight set, and
 * clearing that set ends their journey. After a crash, recovery returns the in-flight keys to the
 * queue. A separate list holds keys whose apply is still pending, and seeding queues the items
 * that a store already contains.
 */
#include "core/store/account_changes.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

using Keys = std::vector<std::string>;

class AccountChangesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("DELETE FROM acct_changes");  // whatever the opening queued
  }
  // Sorted by time and then by key, the same order in which take_acct_changes hands keys out.
  Keys queued() { return query_texts(store(), "SELECT key FROM acct_changes ORDER BY at, key"); }
  Keys inflight() { return query_texts(store(), "SELECT key FROM acct_inflight ORDER BY key"); }
};

TEST_F(AccountChangesTest, EmptyListsSucceedWithoutWriting) {
  const Keys none;
  EXPECT_TRUE(note_acct_change(store(), none));
  EXPECT_TRUE(clear_acct_inflight(store(), none));
  EXPECT_TRUE(acct_apply_done(store(), none));
  EXPECT_TRUE(mark_acct_apply_pending(store(), none));
  EXPECT_EQ(*count_acct_changes(store()), 0u);
  EXPECT_EQ(*count_acct_apply_pending(store()), 0u);
}

TEST_F(AccountChangesTest, KeysCaughtInABatchByACrashGoBackToTheQueue) {
  exec("INSERT INTO acct_changes (key, at) VALUES ('a', 5), ('b', 6), ('c', 7)");
  ASSERT_EQ(take_acct_changes(store(), 2)->size(), 2u);  // a and b in flight when the process dies
  // Key a is now both in flight and queued. Recovery counts it among its two keys but keeps the
  // queued time 9, while b, which is in flight alone, comes back with the current time. With c,
  // which was not taken, the queue holds three keys.
  exec("INSERT INTO acct_changes (key, at) VALUES ('a', 9)");  // changed again meanwhile
  EXPECT_EQ(*acct_recover_inflight(store()), 2u);
  EXPECT_TRUE(inflight().empty());
  EXPECT_EQ(scalar("SELECT at FROM acct_changes WHERE key = 'a'"), 9) << "a queued key keeps its time";
  EXPECT_GT(scalar("SELECT at FROM acct_changes WHERE key = 'b'"), 1'000'000'000) << "now";
  EXPECT_EQ(*count_acct_changes(store()), 3u);
  EXPECT_EQ(*acct_recover_inflight(store()), 0u);
}

TEST_F(AccountChangesTest, TakesOldestFirstWithTiesByKeyIntoTheInflightSet) {
  exec("INSERT INTO acct_changes (key, at) VALUES ('b', 5), ('a', 5), ('z', 3)");
  auto taken = take_acct_changes(store(), 2);
  ASSERT_TRUE(taken);
  // z has the oldest time, 3. a and b tie at 5, so the key decides and a fills the second place of
  // the batch.
  EXPECT_EQ(*taken, (Keys{"z", "a"}));
  EXPECT_EQ(queued(), (Keys{"b"}));
  EXPECT_EQ(inflight(), (Keys{"a", "z"}));
  EXPECT_EQ(*count_acct_changes(store()), 1u);
}

TEST_F(AccountChangesTest, NotingAQueuedKeyMovesItBehindEarlierChanges) {
  exec("INSERT INTO acct_changes (key, at) VALUES ('x', 1), ('y', 2)");
  // Noting x again replaces its time 1 with the current one, so y at time 2 becomes the oldest.
  // The queue holds x once: two rows plus "new" make three.
  ASSERT_TRUE(note_acct_change(store(), Keys{"x", "new"}));
  EXPECT_EQ(*count_acct_changes(store()), 3u);
  auto taken = take_acct_changes(store(), 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (Keys{"y"}));
}

TEST_F(AccountChangesTest, TakingFromAnEmptyQueueLeavesTheInflightSetAlone) {
  // The leftover key stands for an earlier batch that has not been cleared; an empty take must not
  // discard it.
  exec("INSERT INTO acct_inflight (key) VALUES ('left')");
  auto taken = take_acct_changes(store(), 500);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->empty());
  EXPECT_EQ(inflight(), (Keys{"left"}));
}

TEST_F(AccountChangesTest, AKeyChangedWhileInFlightIsTakenAgainAndHeldOnce) {
  ASSERT_TRUE(note_acct_change(store(), Keys{"k"}));
  ASSERT_EQ(*take_acct_changes(store(), 10), (Keys{"k"}));
  // The key may sit in the queue and in flight at once. That way a change made during a batch is
  // not lost when the batch is cleared.
  ASSERT_TRUE(note_acct_change(store(), Keys{"k"}));
  EXPECT_EQ(*take_acct_changes(store(), 10), (Keys{"k"}));
  EXPECT_EQ(inflight(), (Keys{"k"}));

  // Clearing a key that is not in flight succeeds and has no effect.
  ASSERT_TRUE(clear_acct_inflight(store(), Keys{"k", "never"}));
  EXPECT_TRUE(inflight().empty());
}

TEST_F(AccountChangesTest, ApplyPendingKeysAreMarkedListedAndDone) {
  // The repeated grp/b is held once, and the list comes back sorted by key rather than in the
  // order of marking.
  ASSERT_TRUE(mark_acct_apply_pending(store(), Keys{"grp/b", "chat/a", "grp/b"}));
  EXPECT_EQ(*list_acct_apply_pending(store()), (Keys{"chat/a", "grp/b"}));
  EXPECT_EQ(*count_acct_apply_pending(store()), 2u);
  ASSERT_TRUE(acct_apply_done(store(), Keys{"grp/b"}));
  EXPECT_EQ(*list_acct_apply_pending(store()), (Keys{"chat/a"}));
}

class SeedAcctChangesTest : public AccountChangesTest {};

TEST_F(SeedAcctChangesTest, AnEmptyStoreSeedsNothing) {
  auto seeded = seed_acct_changes(store());
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, 0u);
}

TEST_F(SeedAcctChangesTest, QueuesExistingItemsFirstAndOnlyOnce) {
  // The group and its key share one change key, so four rows give three keys. Clearing
  // acct_changes after the inserts leaves the seeding to queue them by itself.
  exec("INSERT INTO shared_files (cid) VALUES ('c1'), ('c2');"
       "INSERT INTO groups (id) VALUES ('g1');"
       "INSERT INTO group_keys (group_id, key_hex) VALUES ('g1', 'aa');"
       "DELETE FROM acct_changes;");
  auto seeded = seed_acct_changes(store());
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, 3u);
  // Time 0 puts seeded keys ahead of changes noted with the current time.
  EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_changes WHERE at = 0 ORDER BY key"),
            (Keys{"grp/g1", "vault/file/c1", "vault/file/c2"}));
  EXPECT_EQ(*seed_acct_changes(store()), 0u);
}

TEST_F(SeedAcctChangesTest, CoversEveryFamilyAndKeepsQueuedTimes) {
  // Some rows must yield no key: a read time of 0, one that is not a number, and 'readXts:g2',
  // which a LIKE pattern with an unescaped underscore would match. chat1 is both a group and a
  // private chat and must appear once, as chat/chat1.
  exec("INSERT INTO saved_invitations (group_id, key_hex) VALUES ('i1', 'aa');"
       "INSERT INTO chat_blocked (peer) VALUES (X'0A1B');"
       "INSERT INTO config (key, value) VALUES ('read_ts:g1', '5'), ('read_ts:g0', '0'), ('read_ts:gx', 'abc'),"
       " ('readXts:g2', '7'), ('album-proposal:discarded:p1', '1'), ('moderation:filter_enabled', 'false'),"
       " ('pchat:epoch', '3'), ('pchat:allow_from_groups', 'true');"
       "INSERT INTO shared_albums (id) VALUES ('al');"
       "INSERT INTO shared_file_albums (cid, album_id) VALUES ('c', 'al');"
       "INSERT INTO groups (id) VALUES ('chat1');"
       "INSERT INTO group_keys (group_id, key_hex) VALUES ('chat1', 'bb');"
       "INSERT INTO direct_chats (chat_id) VALUES ('chat1');"
       "INSERT INTO chat_links (token) VALUES (X'FF00');"
       "DELETE FROM acct_changes;"
       "INSERT INTO acct_changes (key, at) VALUES ('inv/i1', 77);");
  auto seeded = seed_acct_changes(store());
  ASSERT_TRUE(seeded);
  // The queue ends with eleven keys, but inv/i1 was there beforehand, so ten are counted as seeded
  // and its time 77 is not reset to 0.
  EXPECT_EQ(*seeded, 10u);
  EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_changes ORDER BY key"),
            (Keys{"block/0a1b", "chat/chat1", "inv/i1", "lnk/ff00", "mod/disc/p1", "mod/filter", "read/g1",
                  "set/allow_from_groups", "set/inbox_epoch", "vault/album/al", "vault/member/c/al"}));
  EXPECT_EQ(scalar("SELECT at FROM acct_changes WHERE key = 'inv/i1'"), 77);
}

}  // namespace
}  // namespace corvetail::core::testing
