/*
 * Removes and looks up content ids under the set's lock.
 */
#include "app/state/media/media_command_state.hpp"

namespace corvetail::app {

void InFlightSet::erase(std::string_view cid) {
  std::lock_guard lock(mutex_);
  // Found first, as std::set erases by a string_view key only from C++23.
  if (auto found = cids_.find(cid); found != cids_.end()) cids_.erase(found);
}

bool InFlightSet::contains(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return cids_.contains(cid);
}

}  // namespace corvetail::app
