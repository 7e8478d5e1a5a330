#pragma once
// The time of plain threads that watch the runtime from outside (they must keep going when the
// runtime is stuck, so they sleep for real). Tests hand in their own clock and drive hours of
// checks in no time, stops of the whole process included.
//
// A watcher judges another thread by what that thread did while both were running. A whole
// process that was stopped (SIGSTOP, a debugger), a machine suspended (a closed lid) or one too
// starved to run the watcher (swap) stops every thread alike; the watcher's own sleep then ends
// far later than it asked, and that period tells nothing about the watched thread. The sleep is
// timed on CLOCK_BOOTTIME, which counts all of these (CLOCK_MONOTONIC leaves out a suspend, and
// the wall clock may be set back or forward at any moment).
//
//   if (sleep_watched(clock, 15s)) { ...15 s of running time passed... }
#include <chrono>
#include <cstdint>
#include <functional>

namespace corvetail::app {

struct ThreadClock {
  std::function<void(std::chrono::milliseconds)> sleep;
  /// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before it.
  std::function<std::uint64_t()> now_ms;
  /// Milliseconds since the machine started, suspended time included; never goes back.
  std::function<std::uint64_t()> boot_ms;
};

/// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before it.
std::uint64_t unix_millis_now();

/// Real sleeps, the system's wall clock and CLOCK_BOOTTIME.
ThreadClock system_thread_clock();

/// Sleeps `period`; the milliseconds the thread woke later than asked (0 when on time).
std::uint64_t sleep_late_ms(const ThreadClock& clock, std::chrono::milliseconds period);

/// Whether a sleep of `period` that woke `late_ms` late was running time of this process: at
/// most half a period late. Later than that, the time in between was not all running time.
bool watched_period(std::chrono::milliseconds period, std::uint64_t late_ms);

/// Sleeps `period`; watched_period() of how late it woke.
bool sleep_watched(const ThreadClock& clock, std::chrono::milliseconds period);

}  // namespace corvetail::app
