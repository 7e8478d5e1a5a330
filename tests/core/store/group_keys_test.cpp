/*
 * Tests that store group keys and key events, then read them back through the API and through raw
 * SQL on the same database. A group has one current key, which the if-absent insert leaves alone
 * and the upsert replaces. Key events pile up beside it, and a repeat for the same creator,
 * recipient and version is accepted without changing the first row.
 */
#include "core/store/group_keys.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::peer;
using testing::StoreTest;

// Rows share group "g" and version 1, so creator, recipient and timestamp are what tell them
// apart. A test passes `sealed` only to offer a second payload for the same event.
KeyEventRow wrap(std::uint8_t creator, std::uint8_t recipient, std::int64_t timestamp, Bytes sealed = {1}) {
  return KeyEventRow{"g", 1, peer(creator), timestamp, Bytes{recipient}, Bytes{2}, Bytes{3}, std::move(sealed),
                     Bytes{4}};
}

class GroupKeys : public StoreTest {};

TEST_F(GroupKeys, InsertIfAbsentNeverReplacesAKey) {
  EXPECT_EQ(ok(get_group_key(store(), "g")), std::nullopt);
  EXPECT_EQ(insert_group_key_if_absent(store(), "g", "aa", 1), true);
  // Comparing with false is stricter than EXPECT_FALSE: a failed call holds no value and would not
  // equal false, so this proves a successful call that inserted nothing.
  EXPECT_EQ(insert_group_key_if_absent(store(), "g", "bb", 5), false);
  EXPECT_EQ(ok(get_group_key(store(), "g")), (std::optional<GroupKey>{{"aa", 1}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM acct_changes WHERE key = 'grp/g'"), 1);
}

TEST_F(GroupKeys, UpsertReplacesKeyAndKeepsCreationTime) {
  ASSERT_TRUE(upsert_group_key(store(), "g", "aa", 1));
  exec("UPDATE group_keys SET created_at = 7");
  // Drops the change noted by the first upsert, so the count of 1 at the end can come only from
  // the second.
  exec("DELETE FROM acct_changes");
  ASSERT_TRUE(upsert_group_key(store(), "g", "bb", 2));
  EXPECT_EQ(ok(get_group_key(store(), "g")), (std::optional<GroupKey>{{"bb", 2}}));
  EXPECT_EQ(scalar("SELECT created_at FROM group_keys WHERE group_id = 'g'"), 7);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM acct_changes WHERE key = 'grp/g'"), 1);
}

TEST_F(GroupKeys, FirstWrapWinsAndCountsAnswer) {
  EXPECT_EQ(count_key_events(store(), "g"), false);
  EXPECT_EQ(has_key_event(store(), "g", 1, peer(1), Bytes{9}), false);
  ASSERT_TRUE(insert_key_event(store(), wrap(1, 9, 30)));
  ASSERT_TRUE(insert_key_event(store(), wrap(1, 9, 30)));
  // Only the payload differs from the stored row. The call still succeeds, yet the list keeps {1}
  // and not {0xEE}.
  ASSERT_TRUE(insert_key_event(store(), wrap(1, 9, 30, Bytes{0xEE})));
  EXPECT_EQ(count_rows("key_events"), 1);
  EXPECT_EQ(ok(list_key_events(store(), "g")).front().sealed, (Bytes{1}));
  EXPECT_EQ(count_key_events(store(), "g"), true);
  EXPECT_EQ(has_key_event(store(), "g", 1, peer(1), Bytes{9}), true);
  EXPECT_EQ(has_key_event(store(), "g", 2, peer(1), Bytes{9}), false);
}

TEST_F(GroupKeys, EventsListedByTimestampAndCountedByCreator) {
  ASSERT_TRUE(insert_key_event(store(), wrap(1, 1, 30)));
  ASSERT_TRUE(insert_key_event(store(), wrap(2, 1, 10)));
  ASSERT_TRUE(insert_key_event(store(), wrap(3, 1, 20)));
  std::vector<std::int64_t> times;
  for (const auto& e : ok(list_key_events(store(), "g"))) times.push_back(e.timestamp);
  EXPECT_EQ(times, (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(list_key_events(store(), "g")->front(), wrap(2, 1, 10));
  // Creators 1, 2 and 3 each have one event, so leaving out creator 1 gives 2.
  EXPECT_EQ(count_key_events_by_others(store(), "g", peer(1)), 2u);
  EXPECT_EQ(count_key_events_by_others(store(), "h", peer(1)), 0u);
}

}  // namespace
}  // namespace corvetail::core
