/*
 * Stamps peers under the mutex and hands out copies of the stamps, so no reference into the map
 * outlives the lock.
 */
#include "app/swarm_task/media_v2/media_peer_activity.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

void MediaPeerActivity::note(const p2p::PeerId& peer, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  // A known peer only gets a new stamp; the linear search for the oldest runs just for a newcomer.
  if (!seen_.contains(peer) && seen_.size() >= capacity_) {
    seen_.erase(std::min_element(seen_.begin(), seen_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  seen_[peer] = now;
}

std::optional<p2p::Instant> MediaPeerActivity::last_seen(const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  auto found = seen_.find(peer);
  if (found == seen_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvetail::app::swarm_task
