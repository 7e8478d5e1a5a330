#pragma once
// The lanes' tick cells and their watchdog. Each lane writes, at every tick, the wall-clock
// milliseconds since 1970 into its own cell (the background lane also its phase number); the
// watchdog reads them every 15 s and warns about a lane that has not ticked for more than
// 30,000 ms. It only reports: it never restarts, cancels or wakes a lane. A cell still at 0 (a
// lane that never ticked, or a clock before 1970) is not reported. Plain atomics: each cell has
// one writer, and a stale read only delays a warning.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kWatchdogEvery = std::chrono::seconds(15);
inline constexpr std::uint64_t kLaneSilentMs = 30'000;

struct LaneTicks {
  std::atomic<std::uint64_t> background_ms{0};
  std::atomic<std::uint8_t> background_stage{0};
  std::atomic<std::uint64_t> express_ms{0};
};

/// The process's cells, shared by both lanes and the watchdog.
LaneTicks& lane_ticks();

using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// Milliseconds since 1970 (seconds × 1000 plus nanoseconds / 10^6); 0 before 1970.
std::uint64_t unix_ms(std::chrono::system_clock::time_point at);
std::uint64_t unix_ms_now();

/// The name of a background phase number; any number outside 1 to 6 is "boot".
std::string_view background_stage_name(std::uint8_t stage);

/// The warnings one check gives at `now_ms` (0 to 2 lines).
std::vector<std::string> lane_watchdog_check(const LaneTicks& ticks, std::uint64_t now_ms);

/// Every 15 s on `timers`, logs the check's warnings; runs until the program ends.
p2p::Task<void> lane_watchdog(std::shared_ptr<p2p::TimerSource> timers, WallClock wall, const LaneTicks& ticks);

}  // namespace corvetail::app::downloads
