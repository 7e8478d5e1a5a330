/*
 * Holds peer sets that several tasks may use, each call under the set's own lock, and a bounded
 * table of instants without a lock, meant for one task. The table keeps a map for lookup and a
 * list for age, and both must hold the same peers.
 */
#include "app/swarm_task/connections/peer_state.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

bool SharedPeerSet::contains(const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  return set_.contains(peer);
}

bool SharedPeerSet::insert(const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  return set_.insert(peer);
}

bool SharedPeerSet::erase(const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  const bool was = set_.contains(peer);
  set_.erase(peer);
  return was;
}

std::size_t SharedPeerSet::size() const {
  std::lock_guard lock(mutex_);
  return set_.size();
}

std::vector<p2p::PeerId> SharedPeerSet::snapshot() const {
  std::lock_guard lock(mutex_);
  return set_.members();
}

std::optional<SharedPeerSet::Intersection> SharedPeerSet::try_intersect(const std::vector<p2p::PeerId>& candidates) const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  // None means the lock was not obtained, which differs from an empty match.
  if (!lock.owns_lock()) return std::nullopt;
  Intersection intersection{set_.size(), {}};
  for (const auto& peer : candidates) {
    if (set_.contains(peer)) intersection.found.push_back(peer);
  }
  return intersection;
}

std::optional<p2p::Instant> BoundedPeerInstants::get(const p2p::PeerId& peer) const {
  auto found = at_.find(peer);
  if (found == at_.end()) return std::nullopt;
  return found->second;
}

void BoundedPeerInstants::set(const p2p::PeerId& peer, p2p::Instant at) {
  // Setting a known peer again changes its instant but not its age. With capacity 2, setting A, B,
  // A and then C drops A.
  if (!at_.contains(peer)) {
    if (order_.size() >= capacity_) {
      at_.erase(order_.front());
      order_.erase(order_.begin());
    }
    order_.push_back(peer);
  }
  at_[peer] = at;
}

void BoundedPeerInstants::erase(const p2p::PeerId& peer) {
  if (at_.erase(peer) == 0) return;
  order_.erase(std::find(order_.begin(), order_.end(), peer));
}

}  // namespace corvetail::app::swarm_task
