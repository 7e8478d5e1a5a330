/*
 * Races work and pauses against one shared StopSignal. Each future made here polls the signal
 * before its other arms and returns pending only after polling all of them, so that each arm could
 * register its wake-up with the current context. A pass also owns its step and turns an exception
 * from it into an ordinary end.
 */
#include "app/pchat/runtime/supervised_pass.hpp"

#include <spdlog/spdlog.h>

#include "app/runtime/escaped_failure.hpp"

namespace corvetail::app::pchat {

void StopSignal::fire() {
  // Set before the wake-up, so that a task woken by it already reads fired() as true.
  fired_.store(true);
  wakes_.wake_all();
}

// `start_` dates from the construction of the signal, so a fire() that came before this call still
// counts.
p2p::BoxFuture<void> StopSignal::wait() { return wakes_.woken(start_); }

p2p::BoxFuture<bool> run_supervised_pass(std::string label, p2p::BoxFuture<void> step, std::shared_ptr<StopSignal> stop) {
  return p2p::make_future<bool>([label = std::move(label), step = std::move(step), stop = std::move(stop),
                                 stopped = p2p::BoxFuture<void>()](p2p::Context& cx) mutable -> p2p::Poll<bool> {
    if (!stopped) stopped = stop->wait();
    if (stopped->poll(cx).is_ready()) {
      // Destroys the unfinished work now instead of when the pass itself is destroyed.
      step.reset();
      return false;
    }
    try {
      if (step->poll(cx).is_pending()) return p2p::pending;
    } catch (...) {
      spdlog::error("[PCHAT] pánico en la tarea «{}»: {}; la tarea sigue", label, escaped_failure_text(std::current_exception()));
    }
    step.reset();
    return true;
  });
}

p2p::BoxFuture<bool> wait_or_stop(std::shared_ptr<p2p::TimerSource> timers, p2p::Duration period,
                                  std::shared_ptr<StopSignal> stop) {
  return p2p::make_future<bool>([stopped = stop->wait(), sleep = timers->sleep(period)](p2p::Context& cx) -> p2p::Poll<bool> {
    if (stopped->poll(cx).is_ready()) return false;
    if (sleep->poll(cx).is_ready()) return true;
    return p2p::pending;
  });
}

p2p::BoxFuture<PauseEnd> pause_or_wake(std::shared_ptr<p2p::TimerSource> timers, p2p::Duration period,
                                       std::shared_ptr<StopSignal> stop, SingleWake& wake) {
  return p2p::make_future<PauseEnd>([stopped = stop->wait(), sleep = timers->sleep(period),
                                     woken = wake.wait()](p2p::Context& cx) -> p2p::Poll<PauseEnd> {
    if (stopped->poll(cx).is_ready()) return PauseEnd::Stopped;
    if (sleep->poll(cx).is_ready()) return PauseEnd::Elapsed;
    // Reported only when the period has not run out by the same poll.
    if (woken->poll(cx).is_ready()) return PauseEnd::Woken;
    return p2p::pending;
  });
}

}  // namespace corvetail::app::pchat
