// The lanes' phase clock: which passes give a heartbeat, which phase it names, and that time
// spent paused goes to no phase.
#include "app/downloads/lane_phase_clock.hpp"

#include <gtest/gtest.h>

#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string_view> kNames{"boot", "drain", "fill", "init", "transfer", "completion", "sleep"};

TEST(LanePhaseClockTest, OnlyAPassLongerThan250msGivesASummary) {
  struct Case {
    p2p::Duration pass;
    std::optional<PassSummary> summary;
  };
  const std::vector<Case> cases{
      {250ms, std::nullopt},
      {250ms + 1ns, PassSummary{"drain", 250, 250}},
      {1234ms, PassSummary{"drain", 1234, 1234}},
  };
  for (const auto& c : cases) {
    const p2p::Instant start{};
    LanePhaseClock clock(kNames, 1, start);
    clock.start_pass(start);
    EXPECT_EQ(clock.close_pass(start + c.pass), c.summary) << c.pass.count();
  }
}

TEST(LanePhaseClockTest, NamesTheLargestPhaseTheLowerOnATieAndAnUnnamedOneAsQuestionMark) {
  const p2p::Instant start{};
  LanePhaseClock clock(kNames, 1, start);
  clock.start_pass(start);
  clock.enter(2, start + 200ms);    // drain 200
  clock.enter(4, start + 400ms);    // fill 200
  clock.enter(5, start + 600ms);    // transfer 200
  EXPECT_EQ(clock.close_pass(start + 700ms), (PassSummary{"drain", 700, 200}));

  clock.start_pass(start);
  clock.enter(9, start + 10ms);
  EXPECT_EQ(clock.close_pass(start + 400ms), (PassSummary{"?", 400, 390}));
  // An index past the last bucket counts in the last one.
  clock.start_pass(start);
  clock.enter(40, start);
  EXPECT_EQ(clock.current(), kPhaseBuckets - 1);
}

TEST(LanePhaseClockTest, TimePausedGoesToNoPhaseAndAPassNotStartedGivesNothing) {
  const p2p::Instant start{};
  LanePhaseClock clock(kNames, 1, start);
  EXPECT_FALSE(clock.close_pass(start + 10s));  // before the first start
  clock.start_pass(start);
  clock.enter(4, start + 100ms);
  clock.pause(start + 200ms);
  clock.account(start + 10s);  // only moves the mark
  clock.enter(4, start + 10s + 100ms);
  EXPECT_EQ(clock.close_pass(start + 10s + 200ms), (PassSummary{"transfer", 300, 200}));
  EXPECT_FALSE(clock.close_pass(start + 20s));  // closed once
}

TEST(LanePhaseClockTest, TheHeartbeatLine) {
  p2p::testing::LogCapture log;
  log_lane_heartbeat("fondo", "fase", PassSummary{"transfer", 812, 640});
  EXPECT_EQ(log.lines_with("info [LATIDO] carril fondo: vuelta de 812 ms (fase transfer: 640 ms)").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::downloads
