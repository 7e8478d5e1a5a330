// The lanes' watchdog: which gaps it warns about, how it names the background phase, and its
// check every 15 s on the hand-driven clock.
#include "app/downloads/lane_watchdog.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Far enough above zero that every `kNow` minus a gap in the table below stays a positive unsigned
// number.
constexpr std::uint64_t kNow = 1'700'000'000'000;

TEST(LaneWatchdogTest, WarnsOnlyPast30000msAndNeverAboutALaneThatNeverTicked) {
  struct Case {
    std::uint64_t background_ms;
    std::uint64_t express_ms;
    std::uint8_t stage;
    std::vector<std::string> lines;
  };
  // The limit is strict: a gap of exactly 30,000 ms gives no line, and 30,001 ms gives one,
  // printed as 30.0s. Gaps are rounded to one decimal, so 45,260 ms reads 45.3s. A stamp of 0
  // means the lane has not ticked and gives no line. Stage 4 reads as transfer, and 7 falls back
  // to the same word as 0, boot. Only the background line carries a phase.
  const std::vector<Case> cases{
      {kNow - 30'000, kNow - 30'000, 4, {}},
      {kNow - 30'001, 0, 4, {"[MEDIA-WATCHDOG] scheduler de FONDO sin tick desde hace 30.0s — fase actual: transfer"}},
      {0, kNow - 45'260, 4, {"[MEDIA-WATCHDOG] carril EXPRÉS sin tick desde hace 45.3s"}},
      {kNow - 60'000, 0, 0, {"[MEDIA-WATCHDOG] scheduler de FONDO sin tick desde hace 60.0s — fase actual: boot"}},
      {kNow - 60'000, 0, 7, {"[MEDIA-WATCHDOG] scheduler de FONDO sin tick desde hace 60.0s — fase actual: boot"}},
      {kNow + 90'000, kNow + 90'000, 6, {}},  // ticks ahead of the clock
      {0, 0, 2, {}},
  };
  for (const auto& c : cases) {
    LaneTicks ticks;
    ticks.background_ms = c.background_ms;
    ticks.express_ms = c.express_ms;
    ticks.background_stage = c.stage;
    EXPECT_EQ(lane_watchdog_check(ticks, kNow), c.lines) << c.background_ms << " " << c.express_ms;
  }
  LaneTicks ticks;
  ticks.background_ms = kNow;
  EXPECT_TRUE(lane_watchdog_check(ticks, 0).empty());  // a clock reading 0 makes every gap 0
}

TEST(LaneWatchdogTest, MillisecondsSince1970AndZeroBefore) {
  using std::chrono::system_clock;
  // The 456 µs below a full millisecond are cut off, not rounded.
  EXPECT_EQ(unix_ms(system_clock::time_point(1'700'000'000'123'456us)), 1'700'000'000'123u);
  // Five seconds before 1970 must give 0, since a negative count turned into an unsigned number
  // would be huge.
  EXPECT_EQ(unix_ms(system_clock::time_point(-5s)), 0u);
}

TEST(LaneWatchdogTest, ChecksEvery15sAndWarnsAgainWhileTheLaneStaysStuck) {
  p2p::testing::LogCapture log;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  LaneTicks ticks;
  ticks.background_ms = kNow;
  ticks.background_stage = 3;
  // The clock lambda reads this by reference, so it is declared before the watchdog and outlives
  // it.
  std::uint64_t wall_ms = kNow;
  auto watchdog = p2p::boxed(lane_watchdog(
      timers, [&] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_ms)); }, ticks));
  p2p::CountingWaker waker;
  // Wall clock and timer are separate and must move together. The wall clock goes first, so a
  // check woken by this step already reads the new time. The poll must stay pending because the
  // watchdog does not finish.
  const auto run_for = [&](p2p::Duration step) {
    wall_ms += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
    timers->advance(step);
    auto cx = waker.context();
    EXPECT_TRUE(watchdog->poll(cx).is_pending());
  };
  // Polled once at time 0, so that the checks fall 15, 30, 45 and 60 s from here.
  run_for(0s);
  const std::string line = "[MEDIA-WATCHDOG] scheduler de FONDO sin tick desde hace";
  run_for(15s);
  run_for(15s);
  EXPECT_TRUE(log.lines_with(line).empty());  // 30.0 s is not past the limit
  // The gap is 44 s here and already past the limit, but the next check is not due until 45 s.
  run_for(14s);
  EXPECT_TRUE(log.lines_with(line).empty());  // no check between
  run_for(1s);
  EXPECT_EQ(log.lines_with("warning " + line + " 45.0s — fase actual: init").size(), 1u);
  // At 60 s the tick is still `kNow`, so the warning comes again; the count covers both lines.
  run_for(15s);
  EXPECT_EQ(log.lines_with(line).size(), 2u);
}

}  // namespace
}  // namespace corvetail::app::downloads
