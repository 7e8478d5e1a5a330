#pragma once
// SingleWake: a wake-up for one waiting loop that is never lost. A wake-up given while nobody
// waits is kept (once, however many come) and ends the next wait at once; several wake-ups
// while the loop is busy cause one early turn, not one each. Any thread.
//
//   wake.notify();                 // from a command or another task
//   co_await wake.wait();          // in the loop's pause
#include <mutex>
#include <optional>

#include "p2p/core/future.hpp"

namespace corvetail::app {

class SingleWake {
 public:
  void notify();
  /// Ready once a wake-up is kept; taking it clears it. One waiter at a time.
  p2p::BoxFuture<void> wait();

 private:
  class Wait;
  std::mutex mutex_;
  bool kept_ = false;
  std::optional<p2p::Waker> waiter_;
};

}  // namespace corvetail::app
