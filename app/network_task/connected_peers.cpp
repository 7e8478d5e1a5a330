/*
 * Keeps a mutex-guarded set of peers and raises the shared dirty flag only when an insert or erase
 * really changes the set.
 */
#include "app/network_task/connected_peers.hpp"

namespace corvetail::app {

void ConnectedPeers::connected(const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  if (peers_.insert(peer).second) dirty_->store(true);
}

void ConnectedPeers::disconnected(const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  if (peers_.erase(peer) > 0) dirty_->store(true);
}

std::vector<p2p::PeerId> ConnectedPeers::list() const {
  std::lock_guard lock(mutex_);
  // A copy in set order, valid after the lock is released.
  return {peers_.begin(), peers_.end()};
}

std::size_t ConnectedPeers::count() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

}  // namespace corvetail::app
