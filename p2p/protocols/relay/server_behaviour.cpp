/*
 * Decides on relay requests, keeps the reservation and circuit tables, and queues the resulting
 * handler commands and events. Handler reports enter through on_connection_handler_event and are
 * dispatched by on_report, which updates the tables and appends to queued_actions_; poll hands
 * that queue out one action at a time, oldest first. A circuit enters the table as Accepting,
 * becomes Accepted when the source's handler reports it open, and leaves on a denial, a failure,
 * its end or the closing of a connection. A reservation entry is erased together with its last
 * connection, and the choice of a destination connection depends on that.
 */
#include "p2p/protocols/relay/server_behaviour.hpp"

#include "p2p/protocols/relay/relay_reading.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::relay::server {

Behaviour::Handler Behaviour::direct_handler(ConnectionId connection, const Multiaddr& remote_addr) {
  // Stored before any report from this connection can be handled, because on_report looks the
  // address up for the rate limiters. on_connection_closed removes it again.
  remote_addrs_.insert_or_assign(connection, remote_addr);
  return Handler::right(server::Handler(
      HandlerLimits{config_.reservation_duration, config_.max_circuit_duration, config_.max_circuit_bytes}, timers_));
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_inbound_connection(
    ConnectionId connection, const PeerId&, const Multiaddr& local_addr, const Multiaddr& remote_addr) {
  // For an inbound connection the circuit component is looked for in the local address, for an
  // outbound one in the address that was dialled. Relayed connections get no remote_addrs_ entry.
  if (is_relayed_addr(local_addr)) return Handler::left(NullHandler{});
  return direct_handler(connection, remote_addr);
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_outbound_connection(
    ConnectionId connection, const PeerId&, const Multiaddr& address, Endpoint, PortUse) {
  if (is_relayed_addr(address)) return Handler::left(NullHandler{});
  return direct_handler(connection, address);
}

void Behaviour::on_connection_handler_event(const PeerId& peer, ConnectionId connection, Handler::ToBehaviour event) {
  // The left side belongs to the null handler, so its events are dropped.
  if (event.is_right()) on_report(peer, connection, std::move(event.right()));
}

void Behaviour::notify(const PeerId& peer, ConnectionId connection, HandlerCommand command) {
  queued_actions_.push_back(Action::NotifyHandler{peer, NotifyTarget::one(connection),
                                                  Handler::FromBehaviour::right(std::move(command))});
}

// Every report names its connection; requests are decided here and their answers sent back to
// the connection they came from (or, for a circuit, first to the destination's connection).
void Behaviour::on_report(const PeerId& peer, ConnectionId connection, HandlerReport report) {
  using namespace report;
  const Instant now = timers_->now();
  const auto remote = remote_addrs_.find(connection);
  // The address is copied, and a connection without an entry yields an empty address instead of
  // failing.
  const Multiaddr remote_addr = remote == remote_addrs_.end() ? Multiaddr() : remote->second;
  // The visitors take the report by mutable reference so that streams and errors can be moved out
  // of it into the queued commands.
  std::visit(
      Overloaded{
          [&](ReservationRequested& r) {
            auto decision = on_reservation_requested(peer, connection, remote_addr, r.renewed, now);
            // Both branches pass r.framed on, because the handler needs that stream to send either
            // answer.
            if (auto* accept = std::get_if<AcceptReservation>(&decision)) {
              notify(peer, connection, command::AcceptReservation{std::move(r.framed), std::move(accept->addrs)});
            } else {
              notify(peer, connection, command::DenyReservation{std::move(r.framed), std::get<Deny>(decision).status});
            }
          },
          [&](CircuitRequested& r) {
            auto decision = on_circuit_requested(peer, connection, remote_addr, r.dst_peer_id, now);
            if (auto* open = std::get_if<OpenStopStream>(&decision)) {
              // This command goes to the destination's connection, not the requester's. It carries
              // the source's stream, peer and connection along, so the later StopStreamReady or
              // StopStreamFailed can name where to send the outcome.
              notify(r.dst_peer_id, open->dst_connection_id,
                     command::OpenStopStream{open->circuit_id, std::move(r.framed), peer, connection});
            } else {
              // No circuit was entered for this request, so the id is nullopt and the later denial
              // report removes nothing from the table.
              notify(peer, connection,
                     command::DenyCircuit{std::nullopt, std::move(r.framed), r.dst_peer_id, std::get<Deny>(decision).status});
            }
          },
          [&](StopStreamReady& r) {
            // The roles are swapped here: the report comes from the destination's handler, so peer
            // is the destination, and the command goes back to the source's connection with both
            // streams.
            notify(r.src_peer_id, r.src_connection_id,
                   command::AcceptAndRelayCircuit{r.circuit_id, peer, std::move(r.src_framed), std::move(r.dst)});
          },
          [&](StopStreamFailed& r) {
            // The circuit id travels with the denial, so the entry stays in the table, and counts
            // towards the limits, until the source's handler reports the denial as sent or failed.
            notify(r.src_peer_id, r.src_connection_id,
                   command::DenyCircuit{r.circuit_id, std::move(r.src_framed), peer, r.status});
            on_stop_failed(r.src_peer_id, peer, std::move(r.error));
          },
          [&](ReservationGranted& r) { on_reservation_granted(peer, connection, r.renewed); },
          [&](ReservationGrantFailed& r) { on_reservation_grant_failed(peer, std::move(r.error)); },
          [&](ReservationDenialSent&) { on_reservation_denial_sent(peer); },
          [&](ReservationDenialFailed& r) { on_reservation_denial_failed(peer, std::move(r.error)); },
          [&](ReservationExpired&) { on_reservation_expired(peer, connection); },
          [&](CircuitDenialSent& r) { on_circuit_denial_sent(peer, r.circuit_id, r.dst_peer_id); },
          [&](CircuitDenialFailed& r) { on_circuit_denial_failed(peer, r.circuit_id, r.dst_peer_id, std::move(r.error)); },
          [&](CircuitOpened& r) { on_circuit_opened(peer, r.circuit_id, r.dst_peer_id); },
          [&](CircuitOpenFailed& r) { on_circuit_open_failed(peer, r.circuit_id, r.dst_peer_id, std::move(r.error)); },
          [&](CircuitEnded& r) { on_circuit_ended(peer, r.circuit_id, r.dst_peer_id, std::move(r.error)); },
      },
      report);
  // The work above only appends to the queue, so a task for which poll returned pending has to be
  // woken to collect it.
  waker_.wake();
}

Poll<ToSwarmOf<Behaviour>> Behaviour::poll(Context& cx) {
  // One action is returned per call, and the waker is registered only when the queue is empty; the
  // swarm has to poll again until it gets pending.
  if (auto action = next_action()) return std::move(*action);
  waker_.register_waker(cx);
  return pending;
}

void Behaviour::on_swarm_event(const FromSwarm& event) {
  external_addresses_.on_swarm_event(event);
  if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
    on_connection_closed(closed->peer_id, closed->connection_id);
  }
}

ReservationDecision Behaviour::on_reservation_requested(const PeerId& peer, ConnectionId connection,
                                                        const Multiaddr& remote_address, bool renewed, Instant now) {
  // A renewal on the same connection does not add a connection, so the per-peer rule leaves it
  // alone; the total and the rate limiters apply to every request.
  if (!renewed) {
    if (auto held = reservations_.find(peer);
        held != reservations_.end() && held->second.size() > config_.max_reservations_per_peer) {
      return Deny{Status::ResourceLimitExceeded};
    }
  }
  if (reservation_count(reservations_) >= config_.max_reservations) return Deny{Status::ResourceLimitExceeded};
  // The limiters run after the capacity checks, so a request refused for lack of room never
  // reaches them.
  if (!admit_all(config_.reservation_rate_limiters, peer, remote_address, now)) {
    return Deny{Status::ResourceLimitExceeded};
  }
  // Entered before the client has been answered, so that requests handled in the meantime already
  // count this reservation.
  reservations_[peer].insert(connection);
  return AcceptReservation{reservation_addrs()};
}

CircuitDecision Behaviour::on_circuit_requested(const PeerId& src, ConnectionId connection,
                                                const Multiaddr& remote_address, const PeerId& dst, Instant now) {
  if (circuits_.count_for_peer(src) > config_.max_circuits_per_peer) return Deny{Status::ResourceLimitExceeded};
  // Circuits still in the Accepting state count as well, since they are in the table from the
  // moment they are decided. With a maximum of 2 and two entries, a third request is denied.
  if (circuits_.all().size() >= config_.max_circuits) return Deny{Status::ResourceLimitExceeded};
  // The limiters come before the destination is looked up, so asking for unreserved peers
  // costs tokens too.
  if (!admit_all(config_.circuit_rate_limiters, src, remote_address, now)) return Deny{Status::ResourceLimitExceeded};
  auto reserved = reservations_.find(dst);
  if (reserved == reservations_.end()) return Deny{Status::NoReservation};
  // Dereferencing begin() requires a non-empty set, which holds because expiry and connection
  // closing erase an entry once its set is empty. A destination with several reserved connections
  // is asked on the first one in the set's order.
  const ConnectionId dst_connection = *reserved->second.begin();
  const CircuitId id = circuits_.insert(Circuit{src, connection, dst, dst_connection, CircuitStatus::Accepting});
  return OpenStopStream{id, dst_connection};
}

std::vector<Multiaddr> Behaviour::reservation_addrs() const {
  std::vector<Multiaddr> out;
  for (const auto& address : external_addresses_.addresses()) {
    if (address.empty()) continue;
    // An address that already names a peer last is passed on as it is, whichever peer it names.
    bool ends_in_peer = false;
    // Each pass overwrites the flag, so only the last component decides; a peer component earlier
    // in the address does not count.
    for (const auto& component : address) ends_in_peer = std::holds_alternative<proto::P2p>(component);
    out.push_back(ends_in_peer ? address : address.with(proto::P2p{local_peer_id_}));
  }
  return out;
}

void Behaviour::on_reservation_granted(const PeerId& peer, ConnectionId connection, bool renewed) {
  // The request has normally entered this connection already, in which case the insertion changes
  // nothing.
  reservations_[peer].insert(connection);
  emit(ReservationAccepted{peer, renewed});
}

void Behaviour::on_reservation_grant_failed(const PeerId& peer, IoError error) {
  emit(ReservationAcceptFailed{peer, std::move(error)});
}

void Behaviour::on_reservation_denial_sent(const PeerId& peer) { emit(ReservationDenied{peer}); }

void Behaviour::on_reservation_denial_failed(const PeerId& peer, IoError error) {
  emit(ReservationDenyFailed{peer, std::move(error)});
}

void Behaviour::on_reservation_expired(const PeerId& peer, ConnectionId connection) {
  if (auto held = reservations_.find(peer); held != reservations_.end()) {
    // Only this connection's reservation ends; the peer stays reachable through any others it
    // holds.
    held->second.erase(connection);
    if (held->second.empty()) reservations_.erase(held);
  }
  emit(ReservationTimedOut{peer});
}

void Behaviour::on_circuit_denial_sent(const PeerId& src, std::optional<CircuitId> circuit, const PeerId& dst) {
  // The id is absent when the request was refused outright, and present when the destination's
  // STOP stream failed after the circuit had been entered.
  if (circuit) circuits_.remove(*circuit);
  emit(CircuitDenied{src, dst});
}

void Behaviour::on_circuit_denial_failed(const PeerId& src, std::optional<CircuitId> circuit, const PeerId& dst,
                                         IoError error) {
  if (circuit) circuits_.remove(*circuit);
  emit(CircuitDenyFailed{src, dst, std::move(error)});
}

void Behaviour::on_circuit_opened(const PeerId& src, CircuitId circuit, const PeerId& dst) {
  // The status matters later: on_connection_closed reports CircuitClosed only for circuits marked
  // Accepted here.
  if (auto* entry = circuits_.find(circuit)) entry->status = CircuitStatus::Accepted;
  emit(CircuitAccepted{src, dst});
}

void Behaviour::on_circuit_open_failed(const PeerId& src, CircuitId circuit, const PeerId& dst, IoError error) {
  circuits_.remove(circuit);
  emit(CircuitAcceptFailed{src, dst, std::move(error)});
}

void Behaviour::on_stop_failed(const PeerId& src, const PeerId& dst, StopConnectError error) {
  // The table is left alone here, because on_report has already queued the denial whose outcome
  // will remove the circuit.
  emit(CircuitStopFailed{src, dst, std::move(error)});
}

void Behaviour::on_circuit_ended(const PeerId& src, CircuitId circuit, const PeerId& dst, std::optional<IoError> error) {
  // With the entry gone, a later closing of either connection can't report the same circuit a
  // second time.
  circuits_.remove(circuit);
  emit(CircuitClosed{src, dst, std::move(error)});
}

// Drops what the tables hold for the connection: its address, its reservation and the circuits
// that remove_by_connection returns. A connection without a reservation or an address passes
// through without effect on those tables.
void Behaviour::on_connection_closed(const PeerId& peer, ConnectionId connection) {
  remote_addrs_.erase(connection);
  if (auto reserved = reservations_.find(peer); reserved != reservations_.end()) {
    reserved->second.erase(connection);
    if (reserved->second.empty()) reservations_.erase(reserved);
  }
  // A circuit still being set up ends unreported: the application never heard of it.
  for (auto& circuit : circuits_.remove_by_connection(peer, connection)) {
    if (circuit.status != CircuitStatus::Accepted) continue;
    emit(CircuitClosed{circuit.src_peer_id, circuit.dst_peer_id, IoError(IoErrorKind::ConnectionAborted)});
  }
}

std::optional<Action> Behaviour::next_action() {
  if (queued_actions_.empty()) return std::nullopt;
  // The action is moved out before pop_front destroys the queue's element.
  Action action = std::move(queued_actions_.front());
  queued_actions_.pop_front();
  return action;
}

// Fails the build here if a signature in the class stops matching what the swarm's concept
// requires.
static_assert(NetworkBehaviour<Behaviour>);

}  // namespace corvetail::p2p::relay::server
