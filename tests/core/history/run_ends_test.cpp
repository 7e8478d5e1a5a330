// The board of run ends: a wait counts only the first end of its group after its mark.
#include "core/history/run_ends.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"

namespace corvetail::core {
namespace {

TEST(RunEndsTest, AWaitIsReadyWithItsGroupsFirstEndAfterItsMark) {
  RunEnds ends;
  ends.record("g", BackfillOutcome::Done);
  const auto mark = ends.mark();
  auto wait = ends.wait_end("g", mark);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  EXPECT_TRUE(wait->poll(cx).is_pending()) << "an end from before the mark";
  ends.record("other", BackfillOutcome::Done);
  EXPECT_EQ(waker.count(), 1u);
  EXPECT_TRUE(wait->poll(cx).is_pending()) << "another group's end";
  ends.record("g", BackfillOutcome::NoSource);
  auto ended = wait->poll(cx);
  ASSERT_TRUE(ended.is_ready());
  EXPECT_EQ(*ended, BackfillOutcome::NoSource);
}

}  // namespace
}  // namespace corvetail::core
