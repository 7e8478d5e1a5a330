/*
 * Splits the time since construction into consecutive labelled phases: mark() closes the running
 * one, while elapsed() reads the total and closes nothing.
 */
#include "app/media_server/segments/phase_timer.hpp"

namespace corvetail::app {

PhaseTimer::PhaseTimer(std::shared_ptr<p2p::TimerSource> clock, std::size_t expected)
    : clock_(std::move(clock)), started_(clock_->now()), last_(started_) {
  phases_.reserve(expected);
}

void PhaseTimer::mark(std::string_view label) {
  const p2p::Instant now = clock_->now();
  phases_.emplace_back(std::string(label), now - last_);
  last_ = now;
}

p2p::Duration PhaseTimer::elapsed() const { return clock_->now() - started_; }

}  // namespace corvetail::app
