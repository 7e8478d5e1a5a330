#pragma once
// The relay server's decisions and tables. It decides on every reservation and circuit request
// that a connection's handler reads (admission limits first, then the rate limiters, then for a
// circuit the destination's reservation), keeps which peer holds a reservation on which
// connection and which circuits run between which connections, and reports what happened as
// events. It never touches a stream: the handlers carry out its decisions and report back.
//
// Requests from peers only ever lead to a refusal with a status; nothing a peer sends can stop
// the program.
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "p2p/core/io_error.hpp"
#include "p2p/protocols/relay/circuits.hpp"
#include "p2p/protocols/relay/relay_errors.hpp"
#include "p2p/protocols/relay/server_config.hpp"
#include "p2p/protocols/relay/server_handler.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_either_handler.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"
#include "p2p/swarm/external_addresses.hpp"

namespace corvetail::p2p::relay::server {

struct ReservationAccepted {
  PeerId src_peer_id;
  bool renewed;
};
struct ReservationAcceptFailed {
  PeerId src_peer_id;
  IoError error;
};
struct ReservationDenied {
  PeerId src_peer_id;
};
struct ReservationDenyFailed {
  PeerId src_peer_id;
  IoError error;
};
struct ReservationTimedOut {
  PeerId src_peer_id;
};
struct CircuitDenied {
  PeerId src_peer_id;
  PeerId dst_peer_id;
};
struct CircuitDenyFailed {
  PeerId src_peer_id;
  PeerId dst_peer_id;
  IoError error;
};
struct CircuitAccepted {
  PeerId src_peer_id;
  PeerId dst_peer_id;
};
struct CircuitStopFailed {
  PeerId src_peer_id;
  PeerId dst_peer_id;
  StopConnectError error;
};
struct CircuitAcceptFailed {
  PeerId src_peer_id;
  PeerId dst_peer_id;
  IoError error;
};
struct CircuitClosed {
  PeerId src_peer_id;
  PeerId dst_peer_id;
  std::optional<IoError> error;
};

using Event = std::variant<ReservationAccepted, ReservationAcceptFailed, ReservationDenied, ReservationDenyFailed,
                           ReservationTimedOut, CircuitDenied, CircuitDenyFailed, CircuitAccepted, CircuitStopFailed,
                           CircuitAcceptFailed, CircuitClosed>;
/// Relayed connections get the null handler: the relay never serves requests that arrive over
/// a circuit.
using ConnectionHandler = EitherHandler<NullHandler, Handler>;
using Action = ToSwarm<Event, ConnectionHandler::FromBehaviour>;

/// Grant the reservation, announcing these addresses of the relay.
struct AcceptReservation {
  std::vector<Multiaddr> addrs;
};
/// Answer the request with this status.
struct Deny {
  Status status;
};
using ReservationDecision = std::variant<AcceptReservation, Deny>;

/// Ask the destination over a STOP stream on its reservation connection.
struct OpenStopStream {
  CircuitId circuit_id;
  ConnectionId dst_connection_id;
};
using CircuitDecision = std::variant<OpenStopStream, Deny>;

class Behaviour {
 public:
  using Handler = ConnectionHandler;
  using ToSwarmEvent = Event;

  Behaviour(PeerId local_peer_id, Config config, std::shared_ptr<TimerSource> timers)
      : local_peer_id_(std::move(local_peer_id)), config_(std::move(config)), timers_(std::move(timers)) {}

  const Config& config() const { return config_; }

  // ---- the swarm's side ----
  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>&, std::span<const Multiaddr>, Endpoint) {
    return std::vector<Multiaddr>{};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId connection, const PeerId&,
                                                                                const Multiaddr& local_addr,
                                                                                const Multiaddr& remote_addr);
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId connection,
                                                                                 const PeerId&, const Multiaddr& address,
                                                                                 Endpoint, PortUse);
  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, Handler::ToBehaviour event);
  Poll<ToSwarmOf<Behaviour>> poll(Context& cx);

  void on_swarm_event(const FromSwarm& event);

  /// A reservation request that arrived on a direct connection; `renewed` when that connection
  /// already holds an active reservation. An accepted one is entered at once.
  ReservationDecision on_reservation_requested(const PeerId& peer, ConnectionId connection,
                                               const Multiaddr& remote_address, bool renewed, Instant now);
  /// A circuit request from `src` to `dst`; an accepted one enters the table as Accepting.
  CircuitDecision on_circuit_requested(const PeerId& src, ConnectionId connection, const Multiaddr& remote_address,
                                       const PeerId& dst, Instant now);

  // What the handlers report back; each queues the matching event.
  void on_reservation_granted(const PeerId& peer, ConnectionId connection, bool renewed);
  void on_reservation_grant_failed(const PeerId& peer, IoError error);
  void on_reservation_denial_sent(const PeerId& peer);
  void on_reservation_denial_failed(const PeerId& peer, IoError error);
  void on_reservation_expired(const PeerId& peer, ConnectionId connection);
  void on_circuit_denial_sent(const PeerId& src, std::optional<CircuitId> circuit, const PeerId& dst);
  void on_circuit_denial_failed(const PeerId& src, std::optional<CircuitId> circuit, const PeerId& dst, IoError error);
  void on_circuit_opened(const PeerId& src, CircuitId circuit, const PeerId& dst);
  void on_circuit_open_failed(const PeerId& src, CircuitId circuit, const PeerId& dst, IoError error);
  /// The destination did not take the circuit; the circuit leaves the table once the source
  /// has been told (on_circuit_denial_*).
  void on_stop_failed(const PeerId& src, const PeerId& dst, StopConnectError error);
  void on_circuit_ended(const PeerId& src, CircuitId circuit, const PeerId& dst, std::optional<IoError> error);

  const ExternalAddresses& external_addresses() const { return external_addresses_; }
  Reservations& reservations() { return reservations_; }
  Circuits& circuits() { return circuits_; }

  /// The oldest queued action, taken out of the queue.
  std::optional<Action> next_action();

 private:
  void on_connection_closed(const PeerId& peer, ConnectionId connection);
  std::vector<Multiaddr> reservation_addrs() const;
  void emit(Event event) { queued_actions_.push_back(Action::GenerateEvent{std::move(event)}); }
  void notify(const PeerId& peer, ConnectionId connection, HandlerCommand command);
  Handler direct_handler(ConnectionId connection, const Multiaddr& remote_addr);
  void on_report(const PeerId& peer, ConnectionId connection, HandlerReport report);

  PeerId local_peer_id_;
  Config config_;
  std::shared_ptr<TimerSource> timers_;
  std::map<ConnectionId, Multiaddr> remote_addrs_;  // of direct connections, for the IP limiters
  WakerSlot waker_;
  ExternalAddresses external_addresses_;
  Reservations reservations_;
  Circuits circuits_;
  std::deque<Action> queued_actions_;
};

}  // namespace corvetail::p2p::relay::server
