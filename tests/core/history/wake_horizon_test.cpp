// Just after a pause of the process, the catch-ups read the history up to where it stood as the
// pause began, for a bounded while; a pause that begins before the process had time to catch up
// the one before keeps that one's start, since what was written during it may not have come yet.
#include "core/history/wake_horizon.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace corvetail::core {
namespace {

constexpr std::int64_t kPaused = 1'800'000'000;
constexpr std::int64_t kWoke = kPaused + 150;

TEST(WakeHorizonTest, CatchUpsReadTheHistoryAsItStoodBeforeThePauseForAWhileAfterTheWake) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> pauses;  // (from, woke), in the order noted
    std::int64_t now;
    std::int64_t up_to;
  };
  const std::vector<Case> cases = {
      {"no pause", {}, kWoke, kWoke},
      {"at the wake", {{kPaused, kWoke}}, kWoke, kPaused},
      {"the last second of the while", {{kPaused, kWoke}}, kWoke + WakeHorizon::kAfterWake - 1, kPaused},
      {"the while is over", {{kPaused, kWoke}}, kWoke + WakeHorizon::kAfterWake, kWoke + WakeHorizon::kAfterWake},
      {"a clock set back before the pause's start", {{kPaused, kWoke}}, kPaused - 60, kPaused - 60},
      {"a second pause 10 s after the first's wake keeps its start",
       {{kPaused, kWoke}, {kWoke + 10, kWoke + 70}},
       kWoke + 80,
       kPaused},
      {"and bounds the catch-ups from its own wake",
       {{kPaused, kWoke}, {kWoke + 10, kWoke + 70}},
       kWoke + 70 + WakeHorizon::kAfterWake - 1,
       kPaused},
      {"a second pause within the first's while, once the first was caught up, stands alone",
       {{kPaused, kWoke}, {kWoke + WakeHorizon::kCaughtUp, kWoke + 90}},
       kWoke + 100,
       kWoke + WakeHorizon::kCaughtUp},
      {"a second pause after the first's while stands alone",
       {{kPaused, kWoke}, {kWoke + WakeHorizon::kAfterWake, kWoke + 300}},
       kWoke + 310,
       kWoke + WakeHorizon::kAfterWake},
  };
  for (const auto& c : cases) {
    WakeHorizon horizon;
    for (const auto& [from, woke] : c.pauses) horizon.note_pause(from, woke);
    EXPECT_EQ(horizon.history_up_to(c.now), c.up_to) << c.what;
  }
}

// `count` pauses of `length` seconds, one every `period` seconds from kPaused, as (from, woke).
std::vector<std::pair<std::int64_t, std::int64_t>> pauses_every(std::int64_t period, std::int64_t length, int count) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pauses;
  for (int i = 0; i < count; ++i) pauses.emplace_back(kPaused + i * period, kPaused + i * period + length);
  return pauses;
}

// A machine that stalls again and again: each wake reads from the first pause after which the
// process has not yet run long enough to catch up, never from the start of the whole chain.
TEST(WakeHorizonTest, AChainOfPausesIsReadFromTheFirstOneNotCaughtUp) {
  struct Case {
    const char* what;
    std::int64_t period, length;
    int count;
    std::int64_t after_last_wake;  // when the catch-up is asked
    int read_from;                 // the pause whose start bounds it; -1: none, the history up to now
  };
  const std::vector<Case> cases = {
      {"25 s every 90 s for an hour: the second wake", 90, 25, 2, 5, 1},
      {"25 s every 90 s for an hour: the tenth wake", 90, 25, 10, 5, 9},
      {"25 s every 90 s for an hour: the hour's last wake", 90, 25, 40, 5, 39},
      {"the hour's last wake, at the end of its while", 90, 25, 40, WakeHorizon::kAfterWake - 1, 39},
      {"the hour's last wake, once its while is over", 90, 25, 40, WakeHorizon::kAfterWake, -1},
      {"25 s every 35 s: the last wake reads the pauses since the process last ran 30 s", 35, 25, 40, 5, 37},
      {"two pauses 10 s apart: the second reads from the first", 35, 25, 2, 5, 0},
      {"deep in swap, pauses back to back: from the first", 40, 40, 20, 5, 0},
      {"back to back past the pauses kept: from the oldest kept", 40, 40, 100, 5,
       100 - static_cast<int>(WakeHorizon::kPausesKept)},
  };
  for (const auto& c : cases) {
    WakeHorizon horizon;
    const auto pauses = pauses_every(c.period, c.length, c.count);
    for (const auto& [from, woke] : pauses) horizon.note_pause(from, woke);
    const auto now = pauses.back().second + c.after_last_wake;
    EXPECT_EQ(horizon.history_up_to(now), c.read_from < 0 ? now : pauses[c.read_from].first) << c.what;
  }
}

}  // namespace
}  // namespace corvetail::core
