/*
 * Decides when an automatic bootstrap is due from a running count, a periodic timer and a throttle
 * that trigger arms. poll_due changes none of this: on_started raises the count and rearms the
 * timers. Each on_started needs a matching on_finished, or poll_due stays false.
 */
#include "p2p/protocols/kad/bootstrap.hpp"

namespace corvetail::p2p::kad {

BootstrapSchedule::BootstrapSchedule(std::optional<Duration> interval, std::optional<Duration> throttle,
                                     std::shared_ptr<TimerSource> timers)
    : timers_(std::move(timers)), interval_(interval), throttle_(throttle) {
  if (interval_) periodic_ = timers_->sleep(*interval_);
}

// A zero throttle makes the schedule due at once through a flag, without a timer. Otherwise each
// trigger restarts the wait, and without a throttle it only wakes the poller.
void BootstrapSchedule::trigger() {
  if (throttle_) {
    if (*throttle_ == Duration::zero()) {
      throttle_immediate_ = true;
      throttle_timer_.reset();
    } else {
      throttle_immediate_ = false;
      throttle_timer_ = timers_->sleep(*throttle_);
    }
  }
  waker_.wake();
}

void BootstrapSchedule::on_started() {
  ++running_;
  reset_timers();
}

void BootstrapSchedule::reset_timers() {
  throttle_immediate_ = false;
  throttle_timer_.reset();
  if (interval_) periodic_ = timers_->sleep(*interval_);
}

bool BootstrapSchedule::poll_due(Context& cx) {
  if (running_ > 0) {
    waker_.register_waker(cx);
    return false;
  }
  if (throttle_immediate_) return true;
  if (throttle_timer_ && throttle_timer_->poll(cx).is_ready()) return true;
  if (periodic_ && periodic_->poll(cx).is_ready()) return true;
  // Stored so that a later trigger, which may create a new timer, gets the schedule polled again.
  waker_.register_waker(cx);
  return false;
}

void BootstrapSchedule::on_finished() {
  if (running_ > 0) --running_;
  waker_.wake();
}

TableKey<PeerId> refresh_target(const TableKey<PeerId>& local_key, unsigned index) {
  TableKey<PeerId> key = kbucket_key_of_peer(PeerId::random());
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (bucket_index_of(key_distance(key, local_key)) == index) break;
    key = kbucket_key_of_peer(PeerId::random());
  }
  return key;
}

}  // namespace corvetail::p2p::kad
