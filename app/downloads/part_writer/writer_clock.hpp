#pragma once
// The part writers' time: the instants they book (last save, start of a backlog, length of a
// write) and the timed waits of their worker threads. The node uses the steady clock; tests
// hand in a clock that moves only when told, and the worker's 0.5 s save pacing follows it.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

class WriterClock {
 public:
  virtual ~WriterClock() = default;
  virtual p2p::Instant now() const = 0;
  /// Waits on `wake` (with `lock` held) until it is notified or `deadline` has come on this
  /// clock. It may also return early: callers check their condition again after every return.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          p2p::Instant deadline) const = 0;
};

/// The steady clock, with the condition variable's own timed wait.
std::shared_ptr<const WriterClock> steady_writer_clock();

}  // namespace corvetail::app::downloads
