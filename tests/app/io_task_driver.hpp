#pragma once
// Runs one poll-driven task, and the tasks it spawns, to its end on an io_context whose sleeps
// come from a hand-driven clock: between turns of 20 ms the clock moves a step (none for a
// zero step, when the task ends by events alone), so the task's waits pass while its blocking
// jobs run on their pool. Bounded: false when the task did not end in time. (`TaskDriver`
// polls a single task that spawns nothing.)
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::testing {

inline p2p::Task<void> flag_when_done(p2p::BoxFuture<void> task, std::shared_ptr<std::atomic<bool>> done) {
  co_await std::move(task);
  done->store(true);
}

inline bool run_to_end(asio::io_context& io, p2p::ManualTimerSource& timers, p2p::BoxFuture<void> task,
                       p2p::Duration step = std::chrono::seconds(1), int turns = 600) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  p2p::spawn(io, p2p::boxed(flag_when_done(std::move(task), done)));
  // Each turn lasts its 20 ms even while only the blocking pool works.
  auto busy = asio::make_work_guard(io);
  for (int turn = 0; turn < turns && !done->load(); ++turn) {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
    if (!done->load() && step.count() > 0) timers.advance(step);
  }
  return done->load();
}

}  // namespace corvetail::app::testing
