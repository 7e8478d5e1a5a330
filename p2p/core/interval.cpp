/*
 * Drives a periodic tick from one sleep, re-armed after each tick.
 */
#include "p2p/core/interval.hpp"

namespace corvetail::p2p {

Interval::Interval(std::shared_ptr<TimerSource> timers, Instant first, Duration period)
    : timers_(std::move(timers)), sleep_(timers_->sleep_until(first)), period_(period) {}

Poll<Instant> Interval::poll_tick(Context& cx) {
  if (sleep_->poll(cx).is_pending()) return pending;
  Instant due = sleep_->deadline();
  Instant now = timers_->now();
  Instant next = due + period_;
  // With due 100, period 10 and now 127, 110 has passed, so next is 127 + 10 - 27 % 10 = 130.
  if (next <= now) next = now + period_ - (now - due) % period_;
  sleep_->reset(next);
  return due;
}

void Interval::reset() { sleep_->reset(timers_->now() + period_); }

}  // namespace corvetail::p2p
