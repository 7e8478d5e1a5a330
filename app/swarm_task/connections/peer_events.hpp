#pragma once
// The handling of the swarm events about peers and connections: discovery on the LAN, what
// identify tells of a peer, connections opening and closing, failed dials, listen addresses and
// liveness. Each handler runs on the network task, to completion, and never waits; longer work
// goes to tasks it starts through the state's environment.
//
//   PeerEventScope scope{*port, state, timers->now()};
//   handle_peer_identified(scope, identified);
#include <spdlog/common.h>

#include <string>

#include "app/swarm_task/connections/peer_state.hpp"
#include "app/swarm_task/swarm_port.hpp"
#include "core/node/alive_behaviour.hpp"
#include "p2p/protocols/identify/identify_behaviour.hpp"
#include "p2p/protocols/kad/kad_event.hpp"
#include "p2p/protocols/mdns/behaviour.hpp"
#include "p2p/protocols/ping/ping_behaviour.hpp"
#include "p2p/swarm/swarm_event.hpp"

namespace corvetail::app::swarm_task {

struct PeerEventScope {
  SwarmPort& swarm;
  PeerState& state;
  p2p::Instant now;
};

void handle_mdns_event(PeerEventScope scope, const p2p::MdnsEvent& event);
void handle_peer_identified(PeerEventScope scope, const p2p::identify::PeerIdentified& identified);

void handle_connection_established(PeerEventScope scope, const p2p::swarm_event::ConnectionEstablished& event);
void handle_connection_closed(PeerEventScope scope, const p2p::swarm_event::ConnectionClosed& event);
void handle_dial_failure(PeerEventScope scope, const p2p::swarm_event::OutgoingConnectionError& event);
/// The relay-circuit fallback after a failed dial (the tail of `handle_dial_failure`).
void try_relay_circuit(PeerEventScope scope, const std::optional<p2p::PeerId>& target, const p2p::DialError& error,
                       const std::string& lowered_text);

void handle_new_listen_addr(PeerEventScope scope, const p2p::swarm_event::NewListenAddr& event);
void handle_listener_closed(PeerEventScope scope, const p2p::swarm_event::ListenerClosed& event);
void handle_incoming_connection_error(const p2p::swarm_event::IncomingConnectionError& event);
void handle_dialing(const p2p::swarm_event::Dialing& event);

void handle_ping_event(PeerEventScope scope, const p2p::ping::PingEvent& event);
void handle_alive_event(PeerEventScope scope, const core::AliveEvent& event);
/// Routes that Kademlia learned again for addresses already known dead are dropped at once.
void handle_kad_routing_updated(PeerEventScope scope, const p2p::kad::kad_event::RoutingUpdated& event);
/// Progress of the node's own queries: provider lookups answer their callers, stores and
/// announcements are logged.
void handle_kad_query_progress(PeerEventScope scope, const p2p::kad::kad_event::OutboundQueryProgressed& event);

/// Closes every connection of the peer when it has any, dials it again by its id and pushes
/// the node's identify record to it; the closing is logged at `level` (info lines held to the
/// liveness budget).
void zombie_redial(SwarmPort& swarm, const p2p::PeerId& peer, spdlog::level::level_enum level = spdlog::level::info);
/// On the 3 s tick: closes the surplus connections of every peer that holds more than it
/// should keep (two for a peer that is both relay server and Nerve node, one otherwise). A
/// surplus connection that carries streams is left until a tick finds it idle, at most 30 s.
void prune_duplicate_connections(PeerEventScope scope);

}  // namespace corvetail::app::swarm_task
