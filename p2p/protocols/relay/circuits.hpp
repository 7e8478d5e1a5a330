#pragma once
// The relay server's tables about other peers: the reservations it accepted (per peer, the
// connections that carry one) and the circuits it relays, each between a source and a
// destination connection, numbered in the order they were entered; numbers are never reused.
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p::relay::server {

/// Peer -> the connections over which it holds an accepted reservation; never an empty set.
using Reservations = std::map<PeerId, std::unordered_set<ConnectionId>>;

/// The total number of reserving connections.
std::size_t reservation_count(const Reservations& reservations);

using CircuitId = std::uint64_t;

enum class CircuitStatus { Accepting, Accepted };

struct Circuit {
  PeerId src_peer_id;
  ConnectionId src_connection_id;
  PeerId dst_peer_id;
  ConnectionId dst_connection_id;
  CircuitStatus status;
  CircuitId id = 0;  // given by Circuits::insert
};

class Circuits {
 public:
  /// Enters the circuit under the next number and returns that number.
  CircuitId insert(Circuit circuit);
  Circuit* find(CircuitId id);
  /// Takes the circuit out when it is still there.
  void remove(CircuitId id);

  /// Takes out every circuit with (peer, connection) as its source or its destination, in
  /// table order.
  std::vector<Circuit> remove_by_connection(const PeerId& peer, ConnectionId connection);

  /// Circuits with the peer at either end (each counted once).
  std::size_t count_for_peer(const PeerId& peer) const;
  const std::vector<Circuit>& all() const { return circuits_; }

 private:
  std::vector<Circuit> circuits_;  // in the order they were added
  CircuitId next_id_ = 0;
};

}  // namespace corvetail::p2p::relay::server
