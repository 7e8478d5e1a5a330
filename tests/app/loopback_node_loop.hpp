#pragma once
// What tests that run whole nodes over loopback share: leave to dial loopback addresses, and a
// bounded run of the io_context until what the test waits for has happened.
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::testing {

/// The node refuses loopback dials unless the environment allows them; the test allows them
/// while it runs.
struct LoopbackDialsAllowed {
  LoopbackDialsAllowed() { ::setenv("CORVENODE_ALLOW_LOOPBACK", "1", 1); }
  ~LoopbackDialsAllowed() { ::unsetenv("CORVENODE_ALLOW_LOOPBACK"); }
  LoopbackDialsAllowed(const LoopbackDialsAllowed&) = delete;
  LoopbackDialsAllowed& operator=(const LoopbackDialsAllowed&) = delete;
};

/// Runs `io` until `done` holds; false when 20 s pass first. `each`, when given, runs at once
/// and then at most every 300 ms (for a step the test repeats until it takes).
inline bool run_until(asio::io_context& io, const std::function<bool()>& done,
                      const std::function<void()>& each = {}) {
  using namespace std::chrono_literals;
  const auto limit = std::chrono::steady_clock::now() + 20s;
  auto next = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (each && std::chrono::steady_clock::now() >= next) {
      each();
      next = std::chrono::steady_clock::now() + 300ms;
    }
    io.run_one_for(50ms);
  }
  return true;
}

/// Polls `task` until it ends while the nodes run, the hand-driven clock a second further at
/// each idle step (a question nobody answers runs out of its own wait); none when it never ends.
template <class T>
std::optional<T> run_task_on_nodes(asio::io_context& io, p2p::ManualTimerSource& timers, p2p::Task<T> task) {
  using namespace std::chrono_literals;
  p2p::CountingWaker waker;
  auto cx = waker.context();
  std::optional<T> value;
  const bool ended = run_until(
      io,
      [&] {
        auto polled = task.poll(cx);
        if (polled.is_ready()) value = polled.take();
        return value.has_value();
      },
      [&] { timers.advance(1s); });
  if (!ended) ADD_FAILURE() << "the task never ended";
  return value;
}

}  // namespace corvetail::testing
