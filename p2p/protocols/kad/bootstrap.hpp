#pragma once
// BootstrapSchedule: when the behaviour starts a bootstrap by itself. It becomes due when its
// periodic timer elapses, or a short throttle after `trigger` (the routing table changed while
// small, or a listen address appeared while no peer is connected); it is never due while a
// bootstrap runs, and a due answer stays due until a bootstrap starts or the timers are reset.
#include <cstddef>
#include <memory>
#include <optional>

#include "p2p/core/timer.hpp"
#include "p2p/core/waker.hpp"
#include "p2p/protocols/kad/key.hpp"

namespace corvetail::p2p::kad {

class BootstrapSchedule {
 public:
  BootstrapSchedule(std::optional<Duration> interval, std::optional<Duration> throttle,
                    std::shared_ptr<TimerSource> timers);

  void trigger();
  void on_started();
  void reset_timers();
  bool poll_due(Context& cx);
  void on_finished();
  std::size_t running() const { return running_; }

 private:
  std::shared_ptr<TimerSource> timers_;
  std::optional<Duration> interval_;
  std::unique_ptr<Sleep> periodic_;
  std::optional<Duration> throttle_;
  bool throttle_immediate_ = false;
  std::unique_ptr<Sleep> throttle_timer_;
  std::size_t running_ = 0;
  WakerSlot waker_;
};

/// A random key in bucket `index` of the local key's table: up to 17 draws, the last untested.
TableKey<PeerId> refresh_target(const TableKey<PeerId>& local_key, unsigned index);

}  // namespace corvetail::p2p::kad
