/*
 * Runs the reachability verdict task on a clock moved by hand and checks what it does when its
 * single minute is up. The task shares the connection status with the test, which reads the
 * verdict there or writes a status first, as a probe result would.
 */
#include "app/periodic_tasks/reachability_verdict.hpp"

#include <gtest/gtest.h>

#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::EmittedEvents;
using testing::TaskDriver;

struct ReachabilityVerdictTest : ::testing::Test {
  p2p::testing::LogCapture log;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  swarm_task::ConnectionStatusPtr status = std::make_shared<swarm_task::ConnectionStatus>();
  EmittedEvents emitted;
  // Declared last because it is built from the members above, and so it also goes before them.
  TaskDriver task{timers, p2p::boxed(reachability_verdict_task(timers, status, emitted.emitter()))};
};

TEST_F(ReachabilityVerdictTest, NoProbeAnswerInAMinuteMeansAClosedNatOnce) {
  // 59.9 s and then 0.1 s put the verdict at exactly 60 s.
  EXPECT_FALSE(task.advance(59s + 900ms));
  EXPECT_TRUE(emitted.events.empty());
  EXPECT_TRUE(task.advance(100ms));
  EXPECT_EQ(status->record.nat_status, "Peer cerrado (NAT)");
  EXPECT_EQ(emitted.events, (decltype(emitted.events){{"network-status", "null"}}));
  EXPECT_EQ(log.lines_with("[AUTONAT] No probe response after 60s, assuming NAT closed").size(), 1u);
}

TEST_F(ReachabilityVerdictTest, AProbeResultBeforeTheMinuteIsLeftAlone) {
  task.advance(30s);
  status->record.nat_status = "Detectando NAT...";
  // The task still ends at the minute, but with a status already written it changes nothing, emits
  // nothing and logs nothing.
  EXPECT_TRUE(task.advance(30s));
  EXPECT_EQ(status->record.nat_status, "Detectando NAT...");
  EXPECT_TRUE(emitted.events.empty());
  EXPECT_TRUE(log.lines_with("[AUTONAT]").empty());
}

}  // namespace
}  // namespace corvetail::app
