// The Lethe nodes held out for claiming copies they could not show: a hold ends at its time and
// is forgotten with the next hold, so the table keeps only the nodes held out now, however many
// were caught before.
#include <gtest/gtest.h>

#include "app/state/uploads/replication_cells.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

TEST(RefutedLethesTest, AHoldEndsAtItsTimeAndIsForgottenWithTheNext) {
  p2p::ManualTimerSource timers;
  RefutedLethes refuted;
  const auto lasting = p2p::PeerId::random(), later = p2p::PeerId::random();
  for (int i = 0; i < 1000; ++i) refuted.hold_out(p2p::PeerId::random(), timers.now() + 600s, timers.now());
  refuted.hold_out(lasting, timers.now() + 900s, timers.now());
  refuted.hold_out(lasting, timers.now() + 300s, timers.now());
  EXPECT_EQ(refuted.size(), 1001u);

  timers.advance(600s);
  EXPECT_TRUE(refuted.held_out(lasting, timers.now())) << "the later of its two holds stands";
  refuted.hold_out(later, timers.now() + 600s, timers.now());
  EXPECT_EQ(refuted.size(), 2u) << "the thousand holds that ended are gone";
  EXPECT_TRUE(refuted.held_out(later, timers.now()));
  timers.advance(300s);
  EXPECT_FALSE(refuted.held_out(lasting, timers.now()));
  EXPECT_TRUE(refuted.held_out(later, timers.now()));
}

}  // namespace
}  // namespace corvetail::app
