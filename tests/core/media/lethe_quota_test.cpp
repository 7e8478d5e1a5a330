// The Lethe quota over hand-set sources: admission against capacity, used bytes and the
// reservations in flight, the 16 MiB default, commits counted at their actual size and only
// once, reservations given back when dropped, the free-space floor and the stop flag.
#include "core/media/lethe_quota.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

// Exercises a LetheQuota through its whole cycle: try_reserve hands out a reservation, commit
// turns it into counted bytes, and dropping it uncommitted gives the bytes back. The fixture
// shares one Sources object with the quota, so a test changes capacity or free space between two
// calls and the next call sees it. Tests that need another starting count build their own quota on
// the same sources.
constexpr std::uint64_t kMiB = 1 << 20;

struct Sources final : LetheQuotaSources {
  // 0 means no limit, so tests that leave it alone meet only the free-space floor and the stop
  // flag.
  std::uint64_t capacity = 0;
  std::uint64_t free = 100ull << 30;
  std::uint64_t capacity_bytes() const override { return capacity; }
  std::uint64_t free_bytes() const override { return free; }
};

class LetheQuotaTest : public ::testing::Test {
 protected:
  // Declared before quota_, whose initializer reads it; members are initialized in this order.
  std::shared_ptr<Sources> sources_ = std::make_shared<Sources>();
  std::shared_ptr<LetheQuota> quota_ = LetheQuota::make(sources_, 0);
};

TEST_F(LetheQuotaTest, AnUnknownOrEmptySizeReservesSixteenMebibytes) {
  struct Case {
    std::optional<std::uint64_t> size;
    std::uint64_t reserved;
  };
  // The reservation ends with each pass of the loop, so reserved() shows this case alone and not a
  // running sum.
  for (const auto& c : {Case{std::nullopt, 16 * kMiB}, Case{0, 16 * kMiB}, Case{5, 5}}) {
    auto reservation = quota_->try_reserve(c.size);
    ASSERT_TRUE(reservation);
    EXPECT_EQ(reservation->bytes(), c.reserved);
    EXPECT_EQ(quota_->reserved(), c.reserved);
  }
  EXPECT_EQ(quota_->reserved(), 0u) << "each dropped reservation gave its bytes back";
}

TEST_F(LetheQuotaTest, AdmissionCountsUsedAndReservedBytesAgainstTheCapacity) {
  sources_->capacity = 100;
  auto first = quota_->try_reserve(60);
  ASSERT_TRUE(first);
  EXPECT_FALSE(quota_->try_reserve(41)) << "60 reserved + 41 > 100";
  auto second = quota_->try_reserve(40);
  ASSERT_TRUE(second);
  // Accepted although 70 plus the 40 that second still reserves makes 110: a commit is not held to
  // the reservations of others.
  EXPECT_EQ(first->commit(70), CommitOutcome::Committed) << "the actual size is counted, not the reserved one";
  EXPECT_EQ(quota_->committed(), 70u);
  EXPECT_EQ(quota_->reserved(), 40u);
  EXPECT_EQ(second->commit(40), CommitOutcome::OverCapacity) << "70 + 40 > 100";
  EXPECT_EQ(quota_->committed(), 70u);
  EXPECT_EQ(quota_->reserved(), 0u);
  EXPECT_EQ(first->commit(1), CommitOutcome::Refused) << "a second commit changes nothing";
  EXPECT_EQ(quota_->committed(), 70u);

  quota_->release(20);
  EXPECT_EQ(quota_->committed(), 50u);
  // 50 - 500 would wrap around in unsigned arithmetic.
  quota_->release(500);
  EXPECT_EQ(quota_->committed(), 0u) << "release floors at 0";
}

TEST_F(LetheQuotaTest, TheRecordedUsageCountsWhenItIsLarger) {
  sources_->capacity = 100;
  auto quota = LetheQuota::make(sources_, 10);
  // The larger of the two counts is used: 95 + 6 = 101 is refused, 95 + 5 = 100 just fits. That
  // reservation is a temporary, gone before the next check.
  quota->set_recorded_usage(95);
  EXPECT_FALSE(quota->try_reserve(6));
  EXPECT_TRUE(quota->try_reserve(5));
  quota->set_recorded_usage(0);
  EXPECT_TRUE(quota->try_reserve(90)) << "committed 10 counts then";
  EXPECT_FALSE(quota->try_reserve(91));
}

// After an eviction pass the store's total is what is held: fragments this run committed and
// the pass evicted no longer count.
TEST_F(LetheQuotaTest, TheUsageReadAfterAnEvictionPassLowersWhatThisRunCommitted) {
  sources_->capacity = 100;
  auto quota = LetheQuota::make(sources_, 0);
  ASSERT_EQ(quota->try_reserve(90)->commit(90), CommitOutcome::Committed);
  EXPECT_FALSE(quota->try_reserve(20));
  // 30 is below the 90 committed, so it replaces it: 30 + 70 = 100 fits and 71 does not.
  quota->reread_usage_after_eviction(30);
  EXPECT_EQ(quota->committed(), 30u);
  EXPECT_TRUE(quota->try_reserve(70));
  EXPECT_FALSE(quota->try_reserve(71));
  quota->reread_usage_after_eviction(50);
  EXPECT_EQ(quota->committed(), 30u) << "a larger total raises only the recorded usage";
}

TEST_F(LetheQuotaTest, UnlimitedCapacityAdmitsAnySizeWhileTheGatePasses) {
  auto reservation = quota_->try_reserve(~0ull);
  ASSERT_TRUE(reservation);
  EXPECT_EQ(reservation->commit(~0ull - 1), CommitOutcome::Committed);
}

TEST_F(LetheQuotaTest, TheFreeSpaceFloorAndTheStopFlagAdmitNothing) {
  sources_->free = kQuotaFreeSpaceFloor;
  EXPECT_FALSE(quota_->try_reserve(1)) << "exactly 1 GiB free is not over the floor";
  sources_->free = kQuotaFreeSpaceFloor + 1;
  auto held = quota_->try_reserve(1);
  ASSERT_TRUE(held);

  // The flag also stops commits of reservations granted before it was set.
  quota_->set_stopped(true);
  EXPECT_FALSE(quota_->try_reserve(1));
  EXPECT_EQ(held->commit(1), CommitOutcome::Refused);
  EXPECT_EQ(quota_->reserved(), 0u) << "a refused commit still gives the reservation back";
  EXPECT_EQ(quota_->committed(), 0u);
  quota_->set_stopped(false);

  auto late = quota_->try_reserve(1);
  ASSERT_TRUE(late);
  sources_->free = 0;
  EXPECT_EQ(late->commit(1), CommitOutcome::Refused) << "the volume filled meanwhile";
}

TEST_F(LetheQuotaTest, DroppingACommittedReservationChangesNothing) {
  {
    auto reservation = quota_->try_reserve(std::nullopt);
    ASSERT_TRUE(reservation);
    EXPECT_EQ(reservation->commit(3), CommitOutcome::Committed);
    // The committed state moves along, and both objects end with this block; neither may give the
    // 16 MiB back a second time.
    auto moved = std::move(*reservation);
    EXPECT_EQ(moved.commit(3), CommitOutcome::Refused);
  }
  EXPECT_EQ(quota_->committed(), 3u);
  EXPECT_EQ(quota_->reserved(), 0u);
}

}  // namespace
}  // namespace corvetail::core
