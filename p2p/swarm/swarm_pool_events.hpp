/*
 * Turns pool events into behaviour callbacks, owner events and removals from pending_dials_. The
 * event is taken by value and visited, so each branch can move its parts out once their last
 * reader is done. A newly established connection goes on to on_established, where the behaviour
 * either supplies a handler, and the connection is spawned in the pool, or denies it, and the
 * attempt is reported as failed. Handler messages and address changes reach the behaviour only.
 */
#pragma once
// Swarm<B>::handle_pool_event: connections established, refused, failed and closed, told to
// the behaviour first and then queued for the owner. Included by swarm_impl.hpp only.
#include "p2p/swarm/swarm.hpp"

namespace corvetail::p2p {

template <NetworkBehaviour B>
void Swarm<B>::handle_pool_event(typename Pool<Handler>::Event event) {
  using PoolEventT = typename Pool<Handler>::Event;
  std::visit(
      Overloaded{
          [this](typename PoolEventT::ConnectionEstablished& e) { on_established(std::move(e)); },
          [this](typename PoolEventT::ConnectionClosed& e) {
            const auto remaining = static_cast<std::uint32_t>(e.remaining_established_connection_ids.size());
            // The guard keeps the debug strings from being built when the line would not be
            // written.
            if (swarm_log::swarm_debug_on()) {
              swarm_log::connection_closed(e.error ? e.error->debug() : std::string(), e.connected.endpoint.debug(),
                                           e.connected.peer_id.debug(), remaining);
            }
            // The notification holds a pointer into e.error, so it must be finished before the
            // queue call below moves the error away.
            notify(FromSwarm::ConnectionClosed{e.connected.peer_id, e.id, e.connected.endpoint,
                                               e.error ? &*e.error : nullptr, remaining});
            queue(swarm_event::ConnectionClosed{std::move(e.connected.peer_id), e.id, std::move(e.connected.endpoint),
                                                remaining, std::move(e.error)});
          },
          [this](typename PoolEventT::PendingOutboundError& e) {
            // Cleared before the behaviour hears of the failure, so this dial no longer counts
            // against a NotDialing condition. For a dial without a peer there is no entry and the
            // erase does nothing.
            pending_dials_.erase(e.id);
            DialError error = DialError::from_pending(std::move(e.error));
            notify(FromSwarm::DialFailure{e.peer, e.id, error});
            if (swarm_log::swarm_debug_on()) swarm_log::dial_failed(error.debug(), e.peer ? &*e.peer : nullptr);
            queue(swarm_event::OutgoingConnectionError{e.id, std::move(e.peer), std::move(error)});
          },
          [this](typename PoolEventT::PendingInboundError& e) {
            ListenError error = ListenError::from_pending(std::move(e.error));
            if (swarm_log::swarm_debug_on()) swarm_log::incoming_failed(error.debug());
            // The connection failed before a peer was identified, so the behaviour gets an empty
            // peer. A denial in on_established passes the peer it knows.
            const std::optional<PeerId> no_peer;
            notify(FromSwarm::ListenFailure{no_peer, e.local_addr, e.send_back_addr, error, e.id});
            queue(swarm_event::IncomingConnectionError{e.id, std::move(e.local_addr), std::move(e.send_back_addr),
                                                       std::move(error)});
          },
          [this](typename PoolEventT::Notify& e) {
            // Nothing is queued for the owner; it hears of this only if the behaviour later
            // generates an event of its own.
            behaviour_.on_connection_handler_event(std::move(e.peer_id), e.id, std::move(e.event));
          },
          [this](typename PoolEventT::AddressChange& e) {
            notify(FromSwarm::AddressChange{e.peer_id, e.id, e.old_endpoint, e.new_endpoint});
          },
      },
      event.value);
}

// Asks the behaviour for a handler first, because a denied connection must not be spawned or
// counted. Both outcomes end in one notification and one owner event.
template <NetworkBehaviour B>
void Swarm<B>::on_established(typename Pool<Handler>::Event::ConnectionEstablished e) {
  // The dial is over whether or not the behaviour accepts the connection. An inbound id has no
  // entry, so this does nothing for it.
  pending_dials_.erase(e.id);
  // Null means this side dialed, which is why dialer() is dereferenced only in the other branch.
  // The pointer refers into e.endpoint, so the endpoint must stay in place while inbound is in
  // use.
  const ConnectedPoint::Listener* inbound = e.endpoint.listener();
  auto handler = inbound ? behaviour_.handle_established_inbound_connection(e.id, e.peer_id, inbound->local_addr,
                                                                           inbound->send_back_addr)
                         : behaviour_.handle_established_outbound_connection(
                               e.id, e.peer_id, e.endpoint.dialer()->address, e.endpoint.dialer()->role_override,
                               e.endpoint.dialer()->port_use);
  if (!handler) {
    // The handoff goes out of scope unclaimed, which gives the muxer back to the pool to close.
    const std::optional<PeerId> peer(e.peer_id);
    // The denial takes the form that fits the direction: a listen failure for inbound, a dial
    // failure for outbound. Either way the peer is known by now and is passed to the behaviour.
    if (inbound) {
      ListenError error = ListenError::Denied{std::move(handler.error())};
      notify(FromSwarm::ListenFailure{peer, inbound->local_addr, inbound->send_back_addr, error, e.id});
      queue(swarm_event::IncomingConnectionError{e.id, inbound->local_addr, inbound->send_back_addr, std::move(error)});
    } else {
      DialError error = DialError::Denied{std::move(handler.error())};
      notify(FromSwarm::DialFailure{peer, e.id, error});
      queue(swarm_event::OutgoingConnectionError{e.id, peer, std::move(error)});
    }
    return;
  }

  // Counted before spawn_connection, so the new connection is not among them. With 2 already
  // established, the behaviour is told of 2 others and the owner gets num_established 3.
  const std::size_t other_established = pool_.established_ids_of_peer(e.peer_id).size();
  const auto num_established = static_cast<std::uint32_t>(other_established + 1);
  // Only the connection and the handler are moved; the id, peer and endpoint are still needed for
  // the log line and both reports.
  pool_.spawn_connection(e.id, e.peer_id, e.endpoint, std::move(e.connection), std::move(*handler));
  if (swarm_log::swarm_debug_on()) {
    swarm_log::connection_established(e.peer_id, e.endpoint.debug(), num_established);
  }

  // The behaviour gets just the addresses that failed during the dial, while the owner receives
  // the errors as well. The list is empty when there were none.
  std::vector<Multiaddr> failed_addresses;
  if (e.concurrent_dial_errors) {
    for (const auto& [address, error] : *e.concurrent_dial_errors) failed_addresses.push_back(address);
  }
  // Has to precede the queue call, which moves the peer, the endpoint and the dial errors out of
  // e.
  notify(FromSwarm::ConnectionEstablished{e.peer_id, e.id, e.endpoint, failed_addresses, other_established});
  queue(swarm_event::ConnectionEstablished{std::move(e.peer_id), e.id, std::move(e.endpoint), num_established,
                                           std::move(e.concurrent_dial_errors), e.established_in});
}

}  // namespace corvetail::p2p
