// Just after a pause of the process, the catch-ups read the history up to where it stood as the
// pause began, for a bounded while; a pause that begins within that while keeps the first one's
// start, since what was written during the first may not have come yet.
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
      {"a second pause within the first's while keeps its start",
       {{kPaused, kWoke}, {kWoke + 30, kWoke + 90}},
       kWoke + 100,
       kPaused},
      {"and bounds the catch-ups from its own wake",
       {{kPaused, kWoke}, {kWoke + 30, kWoke + 90}},
       kWoke + 90 + WakeHorizon::kAfterWake - 1,
       kPaused},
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

}  // namespace
}  // namespace corvetail::core
