#pragma once
// The time of plain threads that watch the runtime from outside (they must keep going when the
// runtime is stuck, so they sleep for real). Tests hand in their own clock and drive hours of
// checks in no time, stops of the whole process included.
//
// A watcher judges another thread by what that thread did while both were running. A whole
// process that was stopped (SIGSTOP, a debugger), a machine suspended (a closed lid) or one too
// starved to run the watcher (swap) stops every thread alike; the watcher's own sleep then ends
// far later than it asked, and that period tells nothing about the watched thread. The time is
// read on CLOCK_BOOTTIME, which counts all of these (CLOCK_MONOTONIC leaves out a suspend, and
// the wall clock may be set back or forward at any moment), from one reading to the next: a
// pause counts whole wherever it falls, early in a sleep, late in one, or between two.
//
//   BootGaps gaps(clock);
//   if (watched_period(15s, overrun_ms(15s, gaps.sleep(15s)))) { ...15 s of running time passed... }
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

/// One thread's readings of the boot clock, one after each of its sleeps. The gap between two
/// readings is all the time that passed between them: what a pause of the whole process took
/// counts there whether it fell early in a sleep, late in one or between two of them.
class BootGaps {
 public:
  /// The first reading is taken now.
  explicit BootGaps(const ThreadClock& clock) : clock_(clock), last_ms_(clock.boot_ms()) {}
  /// Sleeps `period`, then reads the clock: the milliseconds since the reading before.
  std::uint64_t sleep(std::chrono::milliseconds period);

 private:
  const ThreadClock& clock_;
  std::uint64_t last_ms_;
};

/// How much longer than `period` a gap of `gap_ms` lasted; 0 when it did not.
std::uint64_t overrun_ms(std::chrono::milliseconds period, std::uint64_t gap_ms);

/// Whether a sleep of `period` that woke `late_ms` late was running time of this process: at
/// most half a period late. Later than that, the time in between was not all running time.
bool watched_period(std::chrono::milliseconds period, std::uint64_t late_ms);

}  // namespace corvetail::app
