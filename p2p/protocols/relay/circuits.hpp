#pragma once
// The relay server's tables about other peers: the reservations it accepted (per peer, the
// connections that carry one) and the circuits it relays, each between a source and a
// destination connection.
#include <map>
#include <unordered_set>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p::relay::server {

/// Peer -> the connections over which it holds an accepted reservation; never an empty set.
using Reservations = std::map<PeerId, std::unordered_set<ConnectionId>>;

enum class CircuitStatus { Accepting, Accepted };

struct Circuit {
  PeerId src_peer_id;
  ConnectionId src_connection_id;
  PeerId dst_peer_id;
  ConnectionId dst_connection_id;
  CircuitStatus status;
};

class Circuits {
 public:
  void insert(Circuit circuit) { circuits_.push_back(std::move(circuit)); }

  /// Takes out every circuit with (peer, connection) as its source or its destination, in
  /// table order.
  std::vector<Circuit> remove_by_connection(const PeerId& peer, ConnectionId connection);

  const std::vector<Circuit>& all() const { return circuits_; }

 private:
  std::vector<Circuit> circuits_;  // in the order they were added
};

}  // namespace corvetail::p2p::relay::server
