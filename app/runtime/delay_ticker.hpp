#pragma once
// A periodic tick for application tasks whose late tick pushes the following ones back: after
// a tick that came late the next one is a full period after it, never a burst. The first tick
// is due at once.
//
//   DelayTicker ticker(timers, std::chrono::seconds(2));
//   for (;;) { co_await ticker.tick(); ... }
#include <memory>

#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

class DelayTicker {
 public:
  DelayTicker(std::shared_ptr<p2p::TimerSource> timers, p2p::Duration period)
      : timers_(std::move(timers)), period_(period), next_(timers_->now()) {}

  /// Waits for the next tick. The ticker must outlive the wait.
  p2p::Task<void> tick() {
    co_await timers_->sleep_until(next_);
    next_ = timers_->now() + period_;
  }

 private:
  std::shared_ptr<p2p::TimerSource> timers_;
  p2p::Duration period_;
  p2p::Instant next_;
};

}  // namespace corvetail::app
