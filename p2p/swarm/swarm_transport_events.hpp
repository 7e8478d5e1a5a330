/*
 * Applies transport events to the swarm: it maintains listener_addrs_, admits inbound connections
 * and reports both to the behaviour and the owner. Addresses enter listener_addrs_ with NewAddress
 * and leave with AddressExpired or ListenerClosed; dial_addresses and listeners read the same map.
 * An inbound connection needs room in the pool and the behaviour's consent before it is added, and
 * one that is displaced or denied ends as an IncomingConnectionError.
 */
#pragma once
// Swarm<B>::handle_transport_event: listen addresses per listener, inbound connections
// admitted into the pool (taking the place of another pending one when the pool is full),
// listener errors and closed listeners. Included by swarm_impl.hpp only.
#include "p2p/swarm/swarm.hpp"

namespace corvetail::p2p {

template <NetworkBehaviour B>
void Swarm<B>::handle_transport_event(TransportEvent event) {
  std::visit(
      Overloaded{
          [this](typename TransportEvent::NewAddress& e) {
            if (swarm_log::swarm_debug_on()) swarm_log::listen_address_new(e.listener_id.debug(), e.listen_addr);
            // The first address of a listener creates its entry. A repeated address is stored
            // once, yet is still announced to the behaviour and the owner.
            auto& addresses = listener_addrs_[e.listener_id];
            if (std::find(addresses.begin(), addresses.end(), e.listen_addr) == addresses.end()) {
              addresses.push_back(e.listen_addr);
            }
            notify(FromSwarm::NewListenAddr{e.listener_id, e.listen_addr});
            queue(swarm_event::NewListenAddr{e.listener_id, std::move(e.listen_addr)});
          },
          [this](typename TransportEvent::AddressExpired& e) {
            if (swarm_log::swarm_debug_on()) swarm_log::listen_address_expired(e.listener_id.debug(), e.listen_addr);
            // Looks the listener up without creating an entry. The notification and the event
            // follow even if nothing was removed, and a listener that loses its last address keeps
            // an empty entry until it closes.
            if (auto found = listener_addrs_.find(e.listener_id); found != listener_addrs_.end()) {
              std::erase(found->second, e.listen_addr);
            }
            notify(FromSwarm::ExpiredListenAddr{e.listener_id, e.listen_addr});
            queue(swarm_event::ExpiredListenAddr{e.listener_id, std::move(e.listen_addr)});
          },
          [this](typename TransportEvent::Incoming& e) {
            // The displaced connection leaves the behaviour's counts before the newcomer is asked about.
            if (auto displaced = pool_.make_room_for_incoming(e.send_back_addr)) {
              report_displaced(std::move(*displaced));
            }
            // The id is drawn before the behaviour is asked, so a denied connection can also be
            // named in the failure reports.
            const ConnectionId id = ConnectionId::next();
            auto admitted = behaviour_.handle_pending_inbound_connection(id, e.local_addr, e.send_back_addr);
            if (!admitted) {
              ListenError error = ListenError::Denied{std::move(admitted.error())};
              const std::optional<PeerId> no_peer;
              notify(FromSwarm::ListenFailure{no_peer, e.local_addr, e.send_back_addr, error, id});
              queue(swarm_event::IncomingConnectionError{id, std::move(e.local_addr), std::move(e.send_back_addr),
                                                         std::move(error)});
              return;  // dropping the upgrade abandons the connection
            }
            // Only the upgrade is moved, because the addresses are still needed for the owner
            // event below.
            pool_.add_incoming(std::move(e.upgrade), e.local_addr, e.send_back_addr, id);
            queue(swarm_event::IncomingConnection{id, std::move(e.local_addr), std::move(e.send_back_addr)});
          },
          [this](typename TransportEvent::ListenerClosed& e) {
            if (swarm_log::swarm_debug_on()) {
              swarm_log::listener_closed(e.listener_id.debug(),
                                         e.reason ? std::string("Ok(())") : "Err(" + e.reason.error().debug() + ")");
            }
            std::vector<Multiaddr> addresses;
            if (auto found = listener_addrs_.find(e.listener_id); found != listener_addrs_.end()) {
              addresses = std::move(found->second);
              listener_addrs_.erase(found);
            }
            // The behaviour sees each remaining address expire before the listener closes, while
            // the owner gets them together in one event. A listener with 2 addresses gives 3
            // notifications and 1 event.
            for (const auto& address : addresses) notify(FromSwarm::ExpiredListenAddr{e.listener_id, address});
            notify(FromSwarm::ListenerClosed{e.listener_id, e.reason});
            queue(swarm_event::ListenerClosed{e.listener_id, std::move(addresses), std::move(e.reason)});
          },
          [this](typename TransportEvent::ListenerError& e) {
            // The behaviour receives the text and the owner the error itself. The listener's
            // addresses stay recorded, since an error alone does not close it.
            const std::string text = e.error.to_string();
            notify(FromSwarm::ListenerError{e.listener_id, text});
            queue(swarm_event::ListenerError{e.listener_id, std::move(e.error)});
          },
      },
      event.value);
}

// Reports a pending inbound connection that had to give way as aborted, under the id it was
// admitted with. No peer is passed to the behaviour.
template <NetworkBehaviour B>
void Swarm<B>::report_displaced(typename Pool<Handler>::DisplacedIncoming displaced) {
  const ListenError error = ListenError::Aborted{};
  const std::optional<PeerId> no_peer;
  notify(FromSwarm::ListenFailure{no_peer, displaced.local_addr, displaced.send_back_addr, error, displaced.id});
  queue(swarm_event::IncomingConnectionError{displaced.id, std::move(displaced.local_addr),
                                             std::move(displaced.send_back_addr), error});
}

}  // namespace corvetail::p2p
