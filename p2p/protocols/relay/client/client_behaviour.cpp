#include "p2p/protocols/relay/client/client_behaviour.hpp"

#include <algorithm>

#include "p2p/core/program_fault.hpp"
#include "p2p/protocols/relay/relay_reading.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::relay::client {

Behaviour::Behaviour(PeerId local_peer_id, Receiver<TransportRequest> from_transport,
                     std::shared_ptr<TimerSource> timers)
    : local_peer_id_(std::move(local_peer_id)), from_transport_(std::move(from_transport)), timers_(std::move(timers)) {}

ClientParts new_client(PeerId local_peer_id, std::shared_ptr<TimerSource> timers) {
  auto [to_behaviour, from_transport] = channel<TransportRequest>(kTransportRequestBuffer);
  return ClientParts{std::make_unique<ClientTransport>(std::move(to_behaviour)),
                     Behaviour(std::move(local_peer_id), std::move(from_transport), std::move(timers))};
}

Behaviour::Handler Behaviour::direct_handler(ConnectionId connection, const PeerId& peer, const Multiaddr& remote_addr) {
  client::Handler handler(local_peer_id_, peer, remote_addr, timers_);
  if (auto pending = pending_commands_.find(connection); pending != pending_commands_.end()) {
    handler.on_behaviour_event(std::move(pending->second));
    pending_commands_.erase(pending);
  }
  return Handler::right(std::move(handler));
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_inbound_connection(
    ConnectionId connection, const PeerId& peer, const Multiaddr& local_addr, const Multiaddr& remote_addr) {
  if (is_relayed_addr(local_addr)) return Handler::left(NullHandler{});
  return direct_handler(connection, peer, remote_addr);
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_outbound_connection(
    ConnectionId connection, const PeerId& peer, const Multiaddr& address, Endpoint, PortUse) {
  if (is_relayed_addr(address)) return Handler::left(NullHandler{});
  return direct_handler(connection, peer, address);
}

void Behaviour::on_established(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& endpoint) {
  if (endpoint.is_relayed()) {
    ++relayed_connections_[peer];
  } else {
    direct_connections_[peer].push_back(connection);
  }
  if (auto pending = pending_commands_.find(connection); pending != pending_commands_.end()) {
    queued_commands_.push_back(Action::NotifyHandler{peer, NotifyTarget::one(connection),
                                                     Handler::FromBehaviour::right(std::move(pending->second))});
    pending_commands_.erase(pending);
  }
  if (!endpoint.is_relayed()) hand_waiting_requests(peer, connection);
}

void Behaviour::hand_waiting_requests(const PeerId& relay, ConnectionId connection) {
  auto waiting = awaiting_relay_.extract(relay);
  if (!waiting) return;
  for (auto& request : waiting.mapped()) {
    if (request.relayed_address) {
      relayed_addresses_.insert_or_assign(connection,
                                          RelayedAddress{std::move(*request.relayed_address), AddressStatus::Pending});
    }
    queued_commands_.push_back(Action::NotifyHandler{relay, NotifyTarget::one(connection),
                                                     Handler::FromBehaviour::right(std::move(request.command))});
  }
}

void Behaviour::on_closed(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& endpoint) {
  if (endpoint.is_relayed()) {
    if (auto count = relayed_connections_.find(peer); count != relayed_connections_.end() && --count->second == 0) {
      relayed_connections_.erase(count);
    }
    return;
  }
  auto entry = direct_connections_.find(peer);
  if (entry == direct_connections_.end()) program_fault("`on_connection_closed` for unconnected peer.");
  auto& ids = entry->second;
  auto at = std::find(ids.begin(), ids.end(), connection);
  if (at == ids.end()) program_fault("Connection to be known.");
  ids.erase(at);
  if (ids.empty()) direct_connections_.erase(entry);
  if (auto relayed = relayed_addresses_.find(connection); relayed != relayed_addresses_.end()) {
    if (relayed->second.status == AddressStatus::Confirmed) {
      queued_commands_.push_back(Action::ExternalAddrExpired{relayed->second.address});
    }
    relayed_addresses_.erase(relayed);
  }
}

// The swarm turns our dial down when the relay is connected or already being dialled. Connected
// here means through relayed connections only (a direct one would have taken the request), and
// those cannot carry it; a dial under way can, once it connects.
bool Behaviour::refused_while_dialing(const PeerId& relay, const DialError& error) const {
  return error.get<DialError::DialPeerConditionFalse>() && !relayed_connections_.contains(relay) &&
         !direct_connections_.contains(relay);
}

void Behaviour::on_dial_failure(const std::optional<PeerId>& peer, ConnectionId connection, const DialError& error) {
  auto relayed = relayed_addresses_.extract(connection);
  // Unless it is kept waiting, the command is dropped on return: the dial's reply or the listener's sender.
  auto pending = pending_commands_.extract(connection);
  if (!peer) return;
  if (pending && refused_while_dialing(*peer, error)) {
    awaiting_relay_[*peer].push_back(
        WaitingRequest{std::move(pending.mapped()),
                       relayed ? std::optional<Multiaddr>(std::move(relayed.mapped().address)) : std::nullopt});
    return;
  }
  // A dial of the relay that really went out and failed is the one the waiting requests hoped
  // for (or as good as it): they fail with it.
  if (!error.get<DialError::DialPeerConditionFalse>()) awaiting_relay_.erase(*peer);
}

void Behaviour::on_swarm_event(const FromSwarm& event) {
  if (const auto* established = event.get<FromSwarm::ConnectionEstablished>()) {
    on_established(established->peer_id, established->connection_id, established->endpoint);
  } else if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
    on_closed(closed->peer_id, closed->connection_id, closed->endpoint);
  } else if (const auto* failed = event.get<FromSwarm::DialFailure>()) {
    on_dial_failure(failed->peer_id, failed->connection_id, failed->error);
  }
  waker_.wake();
}

void Behaviour::on_connection_handler_event(const PeerId& peer, ConnectionId connection, Handler::ToBehaviour event) {
  if (!event.is_right()) return;
  std::visit(Overloaded{
                 [&](event::ReservationReqAccepted& accepted) {
                   auto relayed = relayed_addresses_.find(connection);
                   if (relayed == relayed_addresses_.end()) program_fault("Relay connection exist");
                   if (!accepted.renewal && relayed->second.status == AddressStatus::Pending) {
                     relayed->second.status = AddressStatus::Confirmed;
                     queued_commands_.push_back(Action::ExternalAddrConfirmed{relayed->second.address});
                   }
                   queued_commands_.push_back(
                       Action::GenerateEvent{ReservationReqAccepted{peer, accepted.renewal, accepted.limit}});
                 },
                 [&](event::OutboundCircuitEstablished& e) {
                   queued_commands_.push_back(Action::GenerateEvent{OutboundCircuitEstablished{peer, e.limit}});
                 },
                 [&](event::InboundCircuitEstablished& e) {
                   queued_commands_.push_back(Action::GenerateEvent{InboundCircuitEstablished{e.src_peer_id, e.limit}});
                 },
             },
             event.right());
  waker_.wake();
}

Behaviour::Action Behaviour::route(const PeerId& relay_peer_id, const Multiaddr& relay_addr, HandlerCommand command,
                                   std::optional<Multiaddr> relayed_address) {
  if (auto direct = direct_connections_.find(relay_peer_id); direct != direct_connections_.end()) {
    const ConnectionId oldest = direct->second.front();
    if (relayed_address) relayed_addresses_.insert_or_assign(oldest, RelayedAddress{*relayed_address, AddressStatus::Pending});
    return Action::NotifyHandler{relay_peer_id, NotifyTarget::one(oldest),
                                 Handler::FromBehaviour::right(std::move(command))};
  }
  auto opts = dial_opts::DialOpts::peer(relay_peer_id, {relay_addr});
  opts.extend_addresses_through_behaviour = true;
  opts.condition = PeerCondition::DisconnectedAndNotDialing;
  opts.role_override = Endpoint::Dialer;
  if (relayed_address) {
    relayed_addresses_.insert_or_assign(opts.connection_id, RelayedAddress{*relayed_address, AddressStatus::Pending});
  }
  pending_commands_.insert_or_assign(opts.connection_id, std::move(command));
  return Action::Dial{std::move(opts)};
}

Behaviour::Action Behaviour::on_request(TransportRequest request) {
  if (auto* listen = std::get_if<ListenRequest>(&request)) {
    Multiaddr address = listen->relay_addr;
    address.push(proto::P2p{listen->relay_peer_id});
    address.push(proto::P2pCircuit{});
    address.push(proto::P2p{local_peer_id_});
    return route(listen->relay_peer_id, listen->relay_addr, command::Reserve{std::move(listen->to_listener)},
                 std::move(address));
  }
  auto& dial = std::get<DialRequest>(request);
  return route(dial.relay_peer_id, dial.relay_addr, command::OpenCircuit{std::move(dial.reply), dial.dst_peer_id},
               std::nullopt);
}

Poll<ToSwarmOf<Behaviour>> Behaviour::poll(Context& cx) {
  if (!queued_commands_.empty()) {
    Action action = std::move(queued_commands_.front());
    queued_commands_.pop_front();
    return action;
  }
  waker_.register_waker(cx);
  auto received = from_transport_.poll_recv(cx);
  if (received.is_pending()) return pending;
  auto request = received.take();
  if (!request) program_fault("the relay client's transport ended its request channel");
  return on_request(std::move(*request));
}

}  // namespace corvetail::p2p::relay::client
