#pragma once
// What tests that run whole nodes over loopback share: leave to dial loopback addresses, and a
// bounded run of the io_context until what the test waits for has happened.
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>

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

}  // namespace corvetail::testing
