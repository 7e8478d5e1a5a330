#include "app/state/media/media_command_state.hpp"

namespace corvetail::app {

void InFlightSet::erase(std::string_view cid) {
  std::lock_guard lock(mutex_);
  if (auto found = cids_.find(cid); found != cids_.end()) cids_.erase(found);
}

bool InFlightSet::contains(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return cids_.contains(cid);
}

std::shared_ptr<DownloadLanes> MediaCommandState::lanes() const {
  std::lock_guard lock(lanes_mutex_);
  return lanes_;
}

void MediaCommandState::set_lanes(std::shared_ptr<DownloadLanes> lanes) {
  std::lock_guard lock(lanes_mutex_);
  lanes_ = std::move(lanes);
}

}  // namespace corvetail::app
