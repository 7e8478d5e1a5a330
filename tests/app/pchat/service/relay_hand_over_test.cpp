// The relay hand-over on the hand-driven clock: it waits for the host to be ready, ends at once
// when no hand-over is wanted, and otherwise tries every 2 s until the relay memory names a
// node or the wish is gone.
#include "app/pchat/service/relay_hand_over.hpp"

#include <gtest/gtest.h>

#include "tests/app/task_driver.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

// Stands in for the host with plain flags and counters. The parts capture this fixture, so the
// task must end before it does.
struct RelayHandOverFixture : ::testing::Test {
  RelayHandOverParts parts() {
    return RelayHandOverParts{[this] {
                                return p2p::make_future<void>([this](p2p::Context&) -> p2p::Poll<void> {
                                  // Pending without storing a waker: a test that sets host_ready
                                  // must poll or advance the task itself.
                                  if (!host_ready) return p2p::pending;
                                  // Counts waits that ended, not polls, so it can be compared with
                                  // the number of tries.
                                  ++ready_waits;
                                  return p2p::ready;
                                });
                              },
                              [this] { return wanted; },
                              [this] {
                                ++tries;
                                return relays_known;
                              },
                              timers};
  }
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  bool host_ready = true;
  bool wanted = true;
  // With these defaults the task retries for as long as the test advances the clock.
  bool relays_known = false;
  int ready_waits = 0;
  int tries = 0;
};

TEST_F(RelayHandOverFixture, NothingIsTriedBeforeTheHostIsReadyAndAnUnwantedHandOverEndsRightAfter) {
  host_ready = false;
  wanted = false;
  TaskDriver handing(timers, p2p::boxed(relay_hand_over(parts())));
  EXPECT_FALSE(handing.advance(10s, 1s)) << "the host is not ready";
  host_ready = true;
  EXPECT_TRUE(handing.poll());
  EXPECT_EQ(tries, 0) << "not wanted: nothing handed over";
}

TEST_F(RelayHandOverFixture, AnEmptyRelaySetIsHandedOverAgainEvery2SecondsUntilTheMemoryNamesANode) {
  TaskDriver handing(timers, p2p::boxed(relay_hand_over(parts())));
  // The first try needs no time to pass; the 2 s lie between tries.
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(handing.advance(1900ms));
  EXPECT_EQ(tries, 1) << "2 s between tries";
  EXPECT_FALSE(handing.advance(100ms));
  EXPECT_EQ(tries, 2);
  EXPECT_FALSE(handing.advance(4s));
  // Tries at 0, 2, 4 and 6 s.
  EXPECT_EQ(tries, 4);
  EXPECT_EQ(ready_waits, 4) << "the host's readiness before every try";
  // Noticed only through the result of the fifth try, at 8 s, which ends the task.
  relays_known = true;
  EXPECT_TRUE(handing.advance(2s));
  EXPECT_EQ(tries, 5);
}

TEST_F(RelayHandOverFixture, AWishThatEndsWhileWaitingEndsTheHandOverAtTheNextLook) {
  TaskDriver handing(timers, p2p::boxed(relay_hand_over(parts())));
  EXPECT_FALSE(handing.advance(2s));
  // The wish is looked at before each try, so the wake at 4 s ends the task without a third one.
  wanted = false;
  EXPECT_TRUE(handing.advance(2s));
  EXPECT_EQ(tries, 2);
}

}  // namespace
}  // namespace corvetail::app::pchat
