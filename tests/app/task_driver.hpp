#pragma once
// Drives an application task by hand on the hand-driven clock, and records what it emits.
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program/launch_args.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::testing {

class TaskDriver {
 public:
  TaskDriver(std::shared_ptr<p2p::ManualTimerSource> timers, p2p::BoxFuture<void> task)
      : timers_(std::move(timers)), task_(std::move(task)) {
    poll();
  }
  /// Polls once more; true once the task has ended.
  bool poll() {
    if (!done_) {
      auto cx = waker_.context();
      done_ = task_->poll(cx).is_ready();
    }
    return done_;
  }
  /// Moves the clock in steps of `step` up to `total`, polling after each.
  bool advance(p2p::Duration total, p2p::Duration step = std::chrono::milliseconds(100)) {
    for (p2p::Duration moved{}; moved < total; moved += step) {
      timers_->advance(std::min(step, total - moved));
      poll();
    }
    return done_;
  }
  bool done() const { return done_; }
  /// For tasks that wait on other threads: polls every few milliseconds until the task ends
  /// or `limit` passes; true when it ended.
  bool poll_until_done(std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!poll() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_;
  }

 private:
  std::shared_ptr<p2p::ManualTimerSource> timers_;
  p2p::BoxFuture<void> task_;
  p2p::CountingWaker waker_;
  bool done_ = false;
};

/// The events a task emitted, in order.
struct EmittedEvents {
  std::vector<std::pair<std::string, std::string>> events;
  EmitEvent emitter() {
    return [this](std::string_view name, const std::string& payload) { events.emplace_back(name, payload); };
  }
};

}  // namespace corvetail::app::testing
