#pragma once
// relay::client::Behaviour: the swarm-side half of the relay client. It reads the transport's
// listen and dial requests and hands each to the handler of a direct connection to the relay,
// dialing the relay first when there is none. It keeps which relayed address each reservation
// is for, confirms that address as the node's external address when the reservation is first
// granted, and reports it expired when the relay connection closes. A request whose dial of the
// relay the swarm turns down because the relay is already being dialled waits for that dial: it
// goes to the first direct connection to the relay and is dropped when a dial of the relay fails.
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "p2p/protocols/relay/client/client_handler.hpp"
#include "p2p/protocols/relay/client/client_transport.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_either_handler.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"

namespace corvetail::p2p::relay::client {

struct ReservationReqAccepted {
  PeerId relay_peer_id;
  bool renewal;
  std::optional<CircuitLimit> limit;
};
struct OutboundCircuitEstablished {
  PeerId relay_peer_id;
  std::optional<CircuitLimit> limit;
};
struct InboundCircuitEstablished {
  PeerId src_peer_id;
  std::optional<CircuitLimit> limit;
};
using Event = std::variant<ReservationReqAccepted, OutboundCircuitEstablished, InboundCircuitEstablished>;

/// Relayed connections get the null handler: the relay client plays no part on them.
using ConnectionHandler = EitherHandler<NullHandler, Handler>;

class Behaviour {
 public:
  using Handler = ConnectionHandler;
  using ToSwarmEvent = Event;
  using Action = ToSwarm<Event, ConnectionHandler::FromBehaviour>;

  Behaviour(PeerId local_peer_id, Receiver<TransportRequest> from_transport, std::shared_ptr<TimerSource> timers);

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>&, std::span<const Multiaddr>, Endpoint) {
    return std::vector<Multiaddr>{};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId connection,
                                                                                const PeerId& peer,
                                                                                const Multiaddr& local_addr,
                                                                                const Multiaddr& remote_addr);
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId connection,
                                                                                 const PeerId& peer,
                                                                                 const Multiaddr& address, Endpoint,
                                                                                 PortUse);
  void on_swarm_event(const FromSwarm& event);
  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, Handler::ToBehaviour event);
  Poll<ToSwarmOf<Behaviour>> poll(Context& cx);

 private:
  enum class AddressStatus { Pending, Confirmed };
  struct RelayedAddress {
    Multiaddr address;
    AddressStatus status;
  };
  struct WaitingRequest {
    HandlerCommand command;
    std::optional<Multiaddr> relayed_address;
  };

  Handler direct_handler(ConnectionId connection, const PeerId& peer, const Multiaddr& remote_addr);
  void on_established(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& endpoint);
  void on_closed(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& endpoint);
  void on_dial_failure(const std::optional<PeerId>& peer, ConnectionId connection, const DialError& error);
  bool refused_while_dialing(const PeerId& relay, const DialError& error) const;
  void hand_waiting_requests(const PeerId& relay, ConnectionId connection);
  Action route(const PeerId& relay_peer_id, const Multiaddr& relay_addr, HandlerCommand command,
               std::optional<Multiaddr> relayed_address);
  Action on_request(TransportRequest request);

  PeerId local_peer_id_;
  Receiver<TransportRequest> from_transport_;
  std::shared_ptr<TimerSource> timers_;
  std::map<PeerId, std::vector<ConnectionId>> direct_connections_;
  std::deque<Action> queued_commands_;
  std::map<ConnectionId, HandlerCommand> pending_commands_;
  std::map<ConnectionId, RelayedAddress> relayed_addresses_;
  // Per peer, how many relayed connections are open: a dial turned down while one is open was
  // turned down because the peer is connected, not because it is being dialled.
  std::map<PeerId, std::size_t> relayed_connections_;
  std::map<PeerId, std::vector<WaitingRequest>> awaiting_relay_;
  WakerSlot waker_;
};

/// The transport and behaviour of one swarm's relay client, joined by their request channel.
struct ClientParts {
  std::unique_ptr<ClientTransport> transport;
  Behaviour behaviour;
};
ClientParts new_client(PeerId local_peer_id, std::shared_ptr<TimerSource> timers);

}  // namespace corvetail::p2p::relay::client
