#pragma once
// When to ask a Nerve node for the open group's history: on its first identification, again
// after it lost all its connections, and never twice within ten seconds. Lives on the network
// task and is used by the swarm task alone.
//
// The peers seen and the peers marked disconnected are kept in insertion order and bounded:
// when a set is full its oldest peer gives way, so a long-running node meeting ever new
// peers does not grow without end. A peer that gave way counts as new when it comes back.
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

using GateInstant = std::chrono::steady_clock::time_point;

/// A set of peers that forgets its oldest member when it would pass its capacity.
class BoundedPeerSet {
 public:
  explicit BoundedPeerSet(std::size_t capacity) : capacity_(capacity) {}

  /// Adds `peer`; false when it was already there.
  bool insert(const p2p::PeerId& peer);
  void erase(const p2p::PeerId& peer);
  bool contains(const p2p::PeerId& peer) const { return index_.contains(peer); }
  std::size_t size() const { return index_.size(); }
  /// Oldest first.
  std::vector<p2p::PeerId> members() const { return {order_.begin(), order_.end()}; }

 private:
  std::size_t capacity_;
  std::list<p2p::PeerId> order_;  // oldest first
  std::map<p2p::PeerId, std::list<p2p::PeerId>::iterator> index_;
};

class NerveHistoryGate {
 public:
  static constexpr std::chrono::seconds kCooldown{10};
  static constexpr std::size_t kLastRequestPruneAt = 256;
  static constexpr std::size_t kPeerSetCapacity = 4'096;

  bool should_request(const p2p::PeerId& peer, GateInstant now);
  void mark_disconnected(const p2p::PeerId& peer) { reconnected_.insert(peer); }

  const BoundedPeerSet& seen() const { return seen_; }
  const BoundedPeerSet& reconnected() const { return reconnected_; }
  std::size_t last_request_count() const { return last_request_.size(); }

 private:
  BoundedPeerSet seen_{kPeerSetCapacity};
  BoundedPeerSet reconnected_{kPeerSetCapacity};
  std::map<p2p::PeerId, GateInstant> last_request_;
};

}  // namespace corvetail::core
