#pragma once
// The private chat's background work runs in supervised loops. Each turn of a loop is one
// pass: the pass races one piece of work against the shutdown signal (looked at first, so a
// pending shutdown wins over work that would end in the same poll) and catches a failure
// inside the work, which is logged and leaves its loop going, at its normal pause.
//
//   auto pass = run_supervised_pass("registro de entrega", p2p::boxed(refresh_delivery_record(service)), stop);
//   if (!co_await std::move(pass)) co_return;   // shut down
#include <atomic>
#include <memory>
#include <string>

#include "app/runtime/single_wake.hpp"
#include "app/runtime/wake_all.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

/// Fires once, at program end; every wait and pass of the loops ends when it does.
class StopSignal {
 public:
  void fire();
  bool fired() const { return fired_.load(); }
  /// Ready once the signal has fired (at once when it already has).
  p2p::BoxFuture<void> wait();

 private:
  WakeAll wakes_;
  WakeAll::Subscription start_ = wakes_.subscribe();
  std::atomic<bool> fired_{false};
};

/// False when the signal fired first, true when `step` ended, also after a failure inside it,
/// which is logged "[PCHAT] pánico en la tarea «label»: …; la tarea sigue".
p2p::BoxFuture<bool> run_supervised_pass(std::string label, p2p::BoxFuture<void> step, std::shared_ptr<StopSignal> stop);

/// True when `period` ran out, false when the signal fired (looked at first: a signal that has
/// fired gives false even for no period).
p2p::BoxFuture<bool> wait_or_stop(std::shared_ptr<p2p::TimerSource> timers, p2p::Duration period,
                                  std::shared_ptr<StopSignal> stop);

enum class PauseEnd { Stopped, Elapsed, Woken };

/// The pause of a loop that can be woken early, looked at in this order: the signal, the
/// period, a wake-up of `wake` (one kept from before the pause ends it at once). `wake` must
/// outlive the pause.
p2p::BoxFuture<PauseEnd> pause_or_wake(std::shared_ptr<p2p::TimerSource> timers, p2p::Duration period,
                                       std::shared_ptr<StopSignal> stop, SingleWake& wake);

}  // namespace corvetail::app::pchat
