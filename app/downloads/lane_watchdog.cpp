/*
 * Compares each lane's last tick with the wall clock and turns a long silence into a warning line.
 * The loop sleeps, reads the cells and logs; it remembers nothing between checks, so a lane that
 * stays silent is warned about again each time.
 */
#include "app/downloads/lane_watchdog.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace corvetail::app::downloads {
namespace {

/// Ahead of the clock (a tick in the future) counts as no gap.
std::uint64_t gap_ms(std::uint64_t now_ms, std::uint64_t tick_ms) { return now_ms > tick_ms ? now_ms - tick_ms : 0; }

float seconds_of(std::uint64_t ms) { return static_cast<float>(ms) / 1000.0F; }

}  // namespace

LaneTicks& lane_ticks() {
  static LaneTicks ticks;
  return ticks;
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  // A negative count cast to unsigned would become a huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t unix_ms_now() { return unix_ms(std::chrono::system_clock::now()); }

std::string_view background_stage_name(std::uint8_t stage) {
  switch (stage) {
    case 1: return "drain";
    case 2: return "fill";
    case 3: return "init";
    case 4: return "transfer";
    case 5: return "completion";
    case 6: return "sleep";
    default: return "boot";
  }
}

std::vector<std::string> lane_watchdog_check(const LaneTicks& ticks, std::uint64_t now_ms) {
  std::vector<std::string> lines;
  // The gap must exceed the limit: with a tick at 100,000, a check at 130,000 is quiet and one at
  // 130,001 warns. Without the zero test, a lane that never ticked would show decades of silence.
  if (const auto tick = ticks.background_ms.load(); tick != 0 && gap_ms(now_ms, tick) > kLaneSilentMs) {
    lines.push_back(fmt::format("[MEDIA-WATCHDOG] scheduler de FONDO sin tick desde hace {:.1f}s — fase actual: {}",
                                seconds_of(gap_ms(now_ms, tick)), background_stage_name(ticks.background_stage.load())));
  }
  if (const auto tick = ticks.express_ms.load(); tick != 0 && gap_ms(now_ms, tick) > kLaneSilentMs) {
    lines.push_back(
        fmt::format("[MEDIA-WATCHDOG] carril EXPRÉS sin tick desde hace {:.1f}s", seconds_of(gap_ms(now_ms, tick))));
  }
  return lines;
}

// The cells are held by reference across every sleep, so they must outlive the task. Sleeping
// first puts the first check 15 s after the start.
p2p::Task<void> lane_watchdog(std::shared_ptr<p2p::TimerSource> timers, WallClock wall, const LaneTicks& ticks) {
  for (;;) {
    auto resting = timers->sleep(kWatchdogEvery);
    co_await std::move(resting);
    for (const auto& line : lane_watchdog_check(ticks, unix_ms(wall()))) spdlog::warn("{}", line);
  }
}

}  // namespace corvetail::app::downloads
