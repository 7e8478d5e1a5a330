#pragma once
// Interval: a periodic tick that skips missed ticks instead of bursting to catch up.
//
//   Interval heartbeat(timers, timers->now() + initial_delay, period);
//   while (heartbeat.poll_tick(cx).is_ready()) { ... }   // at most one tick per due instant
// When the owner polls late by more than a period, the ticks in between are dropped and the
// next one stays on the original schedule (start + k * period).
#include <memory>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p {

class Interval {
 public:
  /// First tick at `first`, then every `period`.
  Interval(std::shared_ptr<TimerSource> timers, Instant first, Duration period);

  /// The instant the tick was due, or pending until the next one.
  Poll<Instant> poll_tick(Context& cx);
  /// Restarts the schedule: next tick one period from now.
  void reset();

 private:
  std::shared_ptr<TimerSource> timers_;
  std::unique_ptr<Sleep> sleep_;
  Duration period_;
};

}  // namespace corvetail::p2p
