#pragma once
// The peers with at least one open connection: kept by the network loop as the swarm reports
// connections, read by the rest of the node (the peer-count feed among them). Every change
// raises the feed's flag. One mutex, held only for the set operation.
#include <cstddef>
#include <mutex>
#include <set>
#include <vector>

#include "app/periodic_tasks/interface_feeds.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class ConnectedPeers {
 public:
  explicit ConnectedPeers(PeersDirty dirty = std::make_shared<std::atomic<bool>>(false)) : dirty_(std::move(dirty)) {}

  /// A connection to the peer came up.
  void connected(const p2p::PeerId& peer);
  /// The peer's last connection closed.
  void disconnected(const p2p::PeerId& peer);

  std::vector<p2p::PeerId> list() const;
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::set<p2p::PeerId> peers_;
  PeersDirty dirty_;
};

}  // namespace corvetail::app
