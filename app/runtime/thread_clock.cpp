#include "app/runtime/thread_clock.hpp"

#include <thread>

#include "app/network_task/network_loop.hpp"

namespace corvetail::app {

ThreadClock system_thread_clock() {
  return ThreadClock{[](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
                     [] { return unix_millis_now(); }};
}

}  // namespace corvetail::app
