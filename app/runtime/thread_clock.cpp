#include "app/runtime/thread_clock.hpp"

#include <thread>

namespace corvetail::app {

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

ThreadClock system_thread_clock() {
  return ThreadClock{[](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
                     [] { return unix_millis_now(); }};
}

}  // namespace corvetail::app
