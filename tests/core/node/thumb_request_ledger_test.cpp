/*
 * Tests the ledger that decides which thumbnail ids may be requested again, using a clock the
 * tests move by hand. take_due returns the ids whose cooldown is over and marks them as requested;
 * record_outcome and forget_pending then change how long they wait.
 */
#include "core/node/thumb_request_ledger.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using Cids = std::vector<std::string>;

class ThumbLedger : public ::testing::Test {
 protected:
  std::uint64_t now_ = 1'000;
  // The ledger reads now_ through this lambda, so adding to now_ is all it takes to let time pass.
  ThumbRequestLedger ledger_{[this] { return now_; }};
};

TEST_F(ThumbLedger, RequestedBatchWaitsItsCooldown) {
  const Cids batch = {"a", "b"};
  EXPECT_EQ(ledger_.take_due(batch), batch);
  now_ += 44;
  EXPECT_TRUE(ledger_.take_due(batch).empty());
  now_ += 1;
  EXPECT_EQ(ledger_.take_due(batch), batch);
  // An id repeated within one batch is returned once.
  EXPECT_EQ(ledger_.take_due({"c", "c"}), Cids{"c"});
}

TEST_F(ThumbLedger, OutcomesHaveTheirOwnCooldowns) {
  ledger_.take_due({"got", "none"});
  ledger_.record_outcome({"got"}, {"none"});
  now_ += 59;
  EXPECT_TRUE(ledger_.take_due({"got", "none"}).empty());
  now_ += 1;
  EXPECT_EQ(ledger_.take_due({"got", "none"}), Cids{"none"});
  // This makes 120 since the outcome, when "got" falls due; "none" was already due at 60.
  now_ += 60;
  EXPECT_EQ(ledger_.take_due({"got"}), Cids{"got"});
}

TEST_F(ThumbLedger, ForgettingPendingOnlyUndoesRequests) {
  ledger_.take_due({"a", "b"});
  ledger_.record_outcome({"b"}, {});
  ledger_.forget_pending({"a", "b"});
  // "b" keeps its cooldown because its outcome was recorded, while "a" was only requested and is
  // due again at once.
  EXPECT_EQ(ledger_.take_due({"a", "b"}), Cids{"a"});
}

TEST_F(ThumbLedger, ExpiredEntriesArePrunedAboveTheLimit) {
  Cids old_batch, fresh_batch;
  for (int i = 0; i < 100; ++i) old_batch.push_back("old" + std::to_string(i));
  for (std::size_t i = 0; i < ThumbRequestLedger::kPruneAbove - 99; ++i) fresh_batch.push_back("new" + std::to_string(i));
  ledger_.take_due(old_batch);
  now_ += 45;
  ledger_.take_due(fresh_batch);
  ASSERT_EQ(ledger_.size(), ThumbRequestLedger::kPruneAbove + 1);
  ledger_.take_due({"x"});
  // The 100 old entries expired at 45 and are dropped by this call, leaving the fresh batch and
  // "x".
  EXPECT_EQ(ledger_.size(), ThumbRequestLedger::kPruneAbove - 99 + 1);
}

}  // namespace
}  // namespace corvetail::core
