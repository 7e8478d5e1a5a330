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

std::uint64_t sleep_late_ms(const ThreadClock& clock, std::chrono::milliseconds period) {
  const auto asked = static_cast<std::uint64_t>(period.count());
  const auto before = clock.boot_ms();
  clock.sleep(period);
  const auto slept = clock.boot_ms() - before;
  return slept > asked ? slept - asked : 0;
}

bool watched_period(std::chrono::milliseconds period, std::uint64_t late_ms) {
  return late_ms <= static_cast<std::uint64_t>(period.count()) / 2;
}

bool sleep_watched(const ThreadClock& clock, std::chrono::milliseconds period) {
  return watched_period(period, sleep_late_ms(clock, period));
}

}  // namespace corvetail::app
