#include "core/history/wake_horizon.hpp"

#include <algorithm>

namespace corvetail::core {

void WakeHorizon::note_pause(std::int64_t paused_from, std::int64_t woke_at) {
  std::lock_guard lock(mutex_);
  const Pause pause{std::min(paused_from, woke_at), woke_at, 0};
  if (!not_caught_up_.empty()) {
    // The process ran from the last wake to this pause (nothing when a clock set back makes the
    // two overlap): every pause before has had that much more time to be caught up.
    const auto ran = std::max<std::int64_t>(0, pause.from - not_caught_up_.back().woke);
    for (auto& before : not_caught_up_) before.ran += ran;
  }
  while (!not_caught_up_.empty() &&
         (not_caught_up_.front().ran >= kCaughtUp || not_caught_up_.size() >= kPausesKept)) {
    not_caught_up_.pop_front();
  }
  not_caught_up_.push_back(pause);
}

std::int64_t WakeHorizon::history_up_to(std::int64_t now) const {
  std::lock_guard lock(mutex_);
  if (not_caught_up_.empty() || now >= not_caught_up_.back().woke + kAfterWake) return now;
  std::int64_t from = now;
  for (const auto& pause : not_caught_up_) from = std::min(from, pause.from);
  return from;
}

}  // namespace corvetail::core
