#pragma once
// ConnectedPeers: every open connection of every peer, each with its qualified address. A
// connection qualifies with its remote address unless it is relayed or, when only global IPs
// count, that address is not on a global IP. Only qualified connections make a peer a
// possible probe server, and the server dials a client back only at a qualified address.
#include <map>
#include <optional>
#include <vector>

#include "p2p/swarm/pool_types.hpp"

namespace corvetail::p2p::autonat {

class ConnectedPeers {
 public:
  explicit ConnectedPeers(bool only_global_ips) : only_global_ips_(only_global_ips) {}

  void established(const PeerId& peer, ConnectionId id, const ConnectionEndpoint& endpoint);
  /// Forgets the connection, and the peer with its last one.
  void closed(const PeerId& peer, ConnectionId id);
  /// The connection's address moved; a move between two relayed endpoints changes nothing.
  void address_changed(const PeerId& peer, ConnectionId id, const ConnectionEndpoint& old_endpoint,
                       const ConnectionEndpoint& new_endpoint);

  bool contains(const PeerId& peer) const { return peers_.contains(peer); }
  /// The qualified address of the peer's first connection that has one.
  std::optional<Multiaddr> observed_address(const PeerId& peer) const;
  /// The peers with at least one qualified connection, in peer order.
  std::vector<PeerId> qualified_peers() const;
  /// The first IP of each of the peer's qualified addresses that has one.
  std::vector<Protocol> qualified_ips(const PeerId& peer) const;

 private:
  std::optional<Multiaddr> qualified_address(const ConnectionEndpoint& endpoint) const;

  bool only_global_ips_;
  std::map<PeerId, std::map<ConnectionId, std::optional<Multiaddr>>> peers_;
};

}  // namespace corvetail::p2p::autonat
