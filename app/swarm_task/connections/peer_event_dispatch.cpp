/*
 * Routes one swarm event to its handler in two steps: the outer visit sorts the connection and
 * listener events, and a behaviour event goes on to a second function that sorts it by member. The
 * scope is passed by value but holds references, so the handlers work on the same swarm port and
 * peer state, with one instant for the whole event. The result tells whether a handler was run,
 * not whether it succeeded.
 */
#include "app/swarm_task/connections/peer_event_dispatch.hpp"

#include "app/swarm_task/discovery/reachability_reports.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {
namespace {

using Node = core::NodeBehaviourEvent;

// Tries the member types one after another; the event holds exactly one of them, so the order of
// the tests does not affect the outcome. The relay client, hole punching and autonat branches hand
// over only the connection status, which must not be null, while the others pass the whole scope.
bool handle_member_event(PeerEventScope scope, const Node& event) {
  if (const auto* mdns = std::get_if<Node::Mdns>(&event.value)) {
    handle_mdns_event(scope, mdns->event);
  } else if (const auto* identify = std::get_if<Node::Identify>(&event.value)) {
    const auto* identified = std::get_if<p2p::identify::PeerIdentified>(&identify->event);
    // Of the identify events only a completed identification has a handler; the others are
    // reported as not handled.
    if (!identified) return false;
    handle_peer_identified(scope, *identified);
  } else if (const auto* relay = std::get_if<Node::RelayClient>(&event.value)) {
    report_relay_client(*scope.state.connection_status, relay->event);
  } else if (const auto* hole_punch = std::get_if<Node::Dcutr>(&event.value)) {
    report_dcutr(*scope.state.connection_status, hole_punch->event);
  } else if (const auto* ping = std::get_if<Node::Ping>(&event.value)) {
    handle_ping_event(scope, ping->event);
  } else if (const auto* autonat = std::get_if<Node::Autonat>(&event.value)) {
    handle_autonat_event(*scope.state.connection_status, autonat->event);
  } else if (const auto* alive = std::get_if<Node::Alive>(&event.value)) {
    handle_alive_event(scope, alive->event);
  } else if (const auto* kad = std::get_if<Node::Kademlia>(&event.value)) {
    if (const auto* updated = std::get_if<p2p::kad::kad_event::RoutingUpdated>(&kad->event)) {
      handle_kad_routing_updated(scope, *updated);
    } else if (const auto* progress = std::get_if<p2p::kad::kad_event::OutboundQueryProgressed>(&kad->event)) {
      handle_kad_query_progress(scope, *progress);
    } else {
      // A Kademlia event that is neither a routing update nor query progress ends here with false,
      // like a member that has no branch.
      return false;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool handle_peer_event(PeerEventScope scope, const p2p::SwarmEvent<core::NodeBehaviourEvent>& event) {
  using Event = p2p::SwarmEvent<core::NodeBehaviourEvent>;
  // The typed lambdas match exactly and win over the generic one at the end, which takes whatever
  // is left. A new event kind therefore compiles without a handler and gives false until it gets a
  // lambda of its own.
  return std::visit(Overloaded{
                        [&](const Event::Behaviour& behaviour) { return handle_member_event(scope, behaviour.event); },
                        [&](const Event::ConnectionEstablished& e) {
                          handle_connection_established(scope, e);
                          return true;
                        },
                        [&](const Event::ConnectionClosed& e) {
                          handle_connection_closed(scope, e);
                          return true;
                        },
                        [&](const Event::IncomingConnectionError& e) {
                          handle_incoming_connection_error(e);
                          return true;
                        },
                        [&](const Event::OutgoingConnectionError& e) {
                          handle_dial_failure(scope, e);
                          return true;
                        },
                        [&](const Event::NewListenAddr& e) {
                          handle_new_listen_addr(scope, e);
                          return true;
                        },
                        [&](const Event::ListenerClosed& e) {
                          handle_listener_closed(scope, e);
                          return true;
                        },
                        [&](const Event::Dialing& e) {
                          handle_dialing(e);
                          return true;
                        },
                        [](const auto&) { return false; },
                    },
                    event.value);
}

}  // namespace corvetail::app::swarm_task
