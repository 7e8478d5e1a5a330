#pragma once
// The time of plain threads that watch the runtime from outside (they must keep going when the
// runtime is stuck, so they sleep for real). Tests hand in their own clock and drive hours of
// checks in no time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace corvetail::app {

struct ThreadClock {
  std::function<void(std::chrono::milliseconds)> sleep;
  /// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before it.
  std::function<std::uint64_t()> now_ms;
};

/// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before it.
std::uint64_t unix_millis_now();

/// Real sleeps and the system's wall clock.
ThreadClock system_thread_clock();

}  // namespace corvetail::app
