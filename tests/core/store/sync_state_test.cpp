/*
 * Checks that a group with no row or a zero flag still needs its full history sync, and that
 * marking it ends this.
 */
#include "core/store/sync_state.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using SyncState = testing::StoreTest;

TEST_F(SyncState, FullHistorySyncIsDueUntilMarked) {
  EXPECT_EQ(needs_full_history_sync(store(), "g"), true);
  exec("INSERT INTO group_sync_state (group_id, full_history_synced) VALUES ('g', 0)");
  EXPECT_EQ(needs_full_history_sync(store(), "g"), true);
  ASSERT_TRUE(mark_full_history_synced(store(), "g"));
  // Marking twice must succeed and leave a single row.
  ASSERT_TRUE(mark_full_history_synced(store(), "g"));
  EXPECT_EQ(needs_full_history_sync(store(), "g"), false);
  EXPECT_EQ(count_rows("group_sync_state"), 1);
}

}  // namespace
}  // namespace corvetail::core
