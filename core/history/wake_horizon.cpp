#include "core/history/wake_horizon.hpp"

#include <algorithm>

namespace corvetail::core {

void WakeHorizon::note_pause(std::int64_t paused_from, std::int64_t woke_at) {
  std::lock_guard lock(mutex_);
  Pause pause{std::min(paused_from, woke_at), woke_at};
  if (last_ && bounds(*last_, pause.from)) pause.from = std::min(pause.from, last_->from);
  last_ = pause;
}

std::int64_t WakeHorizon::history_up_to(std::int64_t now) const {
  std::lock_guard lock(mutex_);
  if (!last_ || !bounds(*last_, now)) return now;
  return std::min(now, last_->from);
}

}  // namespace corvetail::core
