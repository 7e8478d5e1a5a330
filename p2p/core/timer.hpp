#pragma once
// Timers for poll-driven code: a Sleep is a Future<void> that becomes ready at its deadline.
//
// Code that needs time takes a TimerSource, so tests can drive time by hand
// (ManualTimerSource) and the node uses Asio's steady clock (`asio_timer_source`):
//   auto sleep = timers->sleep(std::chrono::seconds(10));
//   if (sleep->poll(cx).is_pending()) return pending;     // woken at the deadline
#include <chrono>
#include <memory>

#include "p2p/core/future.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

class Sleep : public Future<void> {
 public:
  virtual Instant deadline() const = 0;
  /// Moves the deadline; the sleep is pending again until it is reached. A reset to the
  /// deadline it already has changes nothing.
  virtual void reset(Instant deadline) = 0;
};

class TimerSource {
 public:
  virtual ~TimerSource() = default;
  virtual Instant now() const = 0;
  virtual std::unique_ptr<Sleep> sleep_until(Instant deadline) = 0;
  std::unique_ptr<Sleep> sleep(Duration duration) { return sleep_until(now() + duration); }
};

/// Points `sleep` at `deadline` without disturbing a wait that is already right: a new sleep
/// when there is none, the same one when the deadline is unchanged, else the one moved. Owners
/// that compute their next deadline on every poll use it so that polling arms nothing anew.
inline void sleep_until_deadline(std::unique_ptr<Sleep>& sleep, TimerSource& timers, Instant deadline) {
  if (!sleep) {
    sleep = timers.sleep_until(deadline);
  } else if (sleep->deadline() != deadline) {
    sleep->reset(deadline);
  }
}

/// Sleeps on `io`'s steady timers; their wake-ups run on `io`. `io` must outlive the sleeps.
std::shared_ptr<TimerSource> asio_timer_source(asio::io_context& io);

}  // namespace corvetail::p2p
