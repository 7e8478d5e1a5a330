#pragma once
// The bounded wait of tests for what another thread or program makes true: what a test waits
// for is the work's doing, never a time, and ten seconds without it is a fault, not a slow machine.
#include <chrono>
#include <functional>
#include <thread>

namespace corvetail::p2p::testing {

/// Polls `done` for at most 10 s of real time; true when it held.
inline bool within_ten_seconds(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvetail::p2p::testing
