#pragma once
// A set of peer ids shared between tasks (the Nerve nodes the node knows, for one). Readers take
// a copy; the mutex is held only for the one operation, never across a wait or a send.
#include <mutex>
#include <set>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class SharedPeerSet {
 public:
  /// False when the peer was already in the set.
  bool insert(const p2p::PeerId& peer) {
    std::lock_guard lock(mutex_);
    return peers_.insert(peer).second;
  }
  void erase(const p2p::PeerId& peer) {
    std::lock_guard lock(mutex_);
    peers_.erase(peer);
  }
  /// The members in their natural order.
  std::vector<p2p::PeerId> snapshot() const {
    std::lock_guard lock(mutex_);
    return {peers_.begin(), peers_.end()};
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return peers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::set<p2p::PeerId> peers_;
};

}  // namespace corvetail::app
