/*
 * Runs the published test while holding the mutex, which is not recursive, so a test must not call
 * back into this object.
 */
#include "app/downloads/player_waits.hpp"

namespace corvetail::app::downloads {

void PlayerWaits::publish(std::function<bool(std::string_view video)> test) {
  std::lock_guard lock(mutex_);
  test_ = std::move(test);
}

bool PlayerWaits::waits_for(std::string_view video) const {
  std::lock_guard lock(mutex_);
  return test_ && test_(video);
}

}  // namespace corvetail::app::downloads
