/*
 * Follows queued items from enqueueing through failed attempts to deletion or purging. An item is
 * listed once its next attempt time has been reached, and listed items come in the order they were
 * queued, whatever their attempt times. Updating an attempt stores the acknowledgements, the
 * attempt count and the next time together.
 */
#include "core/store/pchat_outbox.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class PchatOutboxTest : public StoreTest {
 protected:
  std::vector<std::int64_t> due_ids(std::int64_t now, std::uint64_t limit = 50) {
    auto due = list_due_pchat_outbox(store(), now, limit);
    EXPECT_TRUE(due);
    std::vector<std::int64_t> ids;
    if (due) {
      for (const auto& item : *due) ids.push_back(item.id);
    }
    return ids;
  }
};

TEST_F(PchatOutboxTest, ANewItemIsDueAtOnce) {
  auto id = enqueue_pchat_outbox(store(), 1, "addr", Bytes{1, 2}, 100);
  ASSERT_TRUE(id);
  auto due = list_due_pchat_outbox(store(), 100, 50);
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u);
  // A new item starts with no attempts and an empty acknowledgement list, and its next attempt
  // time equals its queue time, so it is due at 100 itself.
  EXPECT_EQ((*due)[0], (PchatOutboxRow{*id, 1, "addr", Bytes{1, 2}, 100, 0, 100, "[]"}));
}

TEST_F(PchatOutboxTest, DueItemsComeInQueueOrderUpToTheLimit) {
  auto a = *enqueue_pchat_outbox(store(), 1, "a", Bytes{}, 100);
  auto b = *enqueue_pchat_outbox(store(), 1, "b", Bytes{}, 100);
  auto c = *enqueue_pchat_outbox(store(), 1, "c", Bytes{}, 100);
  // b is put off until 500, a and c until 200. At 199 nothing is due, and at 200 only a and c are.
  ASSERT_TRUE(update_pchat_outbox_attempt(store(), b, R"(["n1"])", 1, 500));
  ASSERT_TRUE(update_pchat_outbox_attempt(store(), a, "[]", 2, 200));
  ASSERT_TRUE(update_pchat_outbox_attempt(store(), c, "[]", 2, 200));

  EXPECT_EQ(due_ids(199), (std::vector<std::int64_t>{}));
  EXPECT_EQ(due_ids(200), (std::vector<std::int64_t>{a, c}));
  // b became due after c but was queued before it, so a limit of 2 returns a and b.
  EXPECT_EQ(due_ids(500, 2), (std::vector<std::int64_t>{a, b}));
  // This limit does not fit a signed 64-bit integer. It must still mean that everything is
  // returned, not turn into a negative or failing value.
  EXPECT_EQ(due_ids(500, UINT64_MAX).size(), 3u);
  auto updated = *list_due_pchat_outbox(store(), 500, 50);
  EXPECT_EQ(updated[1].acked, R"(["n1"])");
  EXPECT_EQ(updated[1].attempts, 1);
}

TEST_F(PchatOutboxTest, PurgeKeepsItemsQueuedAtTheCutoff) {
  ASSERT_TRUE(enqueue_pchat_outbox(store(), 1, "old", Bytes{}, 99));
  // Queued exactly at the cutoff of 100, so it stays, while the item from 99 goes.
  auto kept = *enqueue_pchat_outbox(store(), 1, "edge", Bytes{}, 100);
  auto removed = purge_pchat_outbox_before(store(), 100);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(due_ids(1000), (std::vector<std::int64_t>{kept}));
}

TEST_F(PchatOutboxTest, DeletedIdsAreNeverReusedAndCountFollows) {
  EXPECT_EQ(*count_pchat_outbox(store()), 0u);
  auto first = *enqueue_pchat_outbox(store(), 1, "a", Bytes{}, 1);
  EXPECT_EQ(*count_pchat_outbox(store()), 1u);
  ASSERT_TRUE(delete_pchat_outbox_item(store(), first));
  EXPECT_EQ(*count_pchat_outbox(store()), 0u);
  // The table is empty at this point, which is when a plain SQLite rowid would start over. The new
  // id must still be larger, so an old id held by a caller can never point to another item.
  auto second = *enqueue_pchat_outbox(store(), 1, "b", Bytes{}, 1);
  EXPECT_GT(second, first);
}

}  // namespace
}  // namespace corvetail::core::testing
