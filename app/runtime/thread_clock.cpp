/*
 * Supplies the real clock behind ThreadClock and the arithmetic that judges a sleep:
 * BootGaps::sleep measures the time since the previous reading, overrun_ms takes off the period
 * asked for, and watched_period decides whether the lateness left over is small enough.
 */
#include "app/runtime/thread_clock.hpp"

#include <time.h>

#include <thread>

namespace corvetail::app {

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

ThreadClock system_thread_clock() {
  return ThreadClock{[](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
                     [] { return unix_millis_now(); },
                     [] {
                       timespec now{};
                       ::clock_gettime(CLOCK_BOOTTIME, &now);
                       return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
                     }};
}

std::uint64_t BootGaps::sleep(std::chrono::milliseconds period) {
  clock_.sleep(period);
  const auto now = clock_.boot_ms();
  // A reading that is not later than the last one gives 0; the unsigned subtraction would wrap to
  // a huge gap.
  const auto gap = now > last_ms_ ? now - last_ms_ : 0;
  last_ms_ = now;
  return gap;
}

std::uint64_t overrun_ms(std::chrono::milliseconds period, std::uint64_t gap_ms) {
  const auto asked = static_cast<std::uint64_t>(period.count());
  return gap_ms > asked ? gap_ms - asked : 0;
}

bool watched_period(std::chrono::milliseconds period, std::uint64_t late_ms) {
  // For a period of 15000 ms the limit is 7500: a sleep 7500 ms late still counts, one 7501 ms
  // late does not.
  return late_ms <= static_cast<std::uint64_t>(period.count()) / 2;
}

}  // namespace corvetail::app
