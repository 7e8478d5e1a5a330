#pragma once
// The relay server's view of the swarm: its copy of the node's confirmed external addresses
// (which it hands to clients in reservations), and the reservations and circuits that depend
// on a connection, dropped when that connection closes. A relayed circuit that ends this way
// is reported as CircuitEnded.
#include <deque>
#include <optional>
#include <variant>

#include "p2p/core/io_error.hpp"
#include "p2p/protocols/relay/circuits.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/external_addresses.hpp"

namespace corvetail::p2p::relay::server {

struct CircuitEnded {
  PeerId src_peer_id;
  PeerId dst_peer_id;
  std::optional<IoError> error;
};

using Event = std::variant<CircuitEnded>;
using Action = ToSwarm<Event, Infallible>;

class Behaviour {
 public:
  void on_swarm_event(const FromSwarm& event);

  const ExternalAddresses& external_addresses() const { return external_addresses_; }
  Reservations& reservations() { return reservations_; }
  Circuits& circuits() { return circuits_; }

  /// The oldest queued action, taken out of the queue.
  std::optional<Action> next_action();

 private:
  void on_connection_closed(const PeerId& peer, ConnectionId connection);

  ExternalAddresses external_addresses_;
  Reservations reservations_;
  Circuits circuits_;
  std::deque<Action> queued_actions_;
};

}  // namespace corvetail::p2p::relay::server
