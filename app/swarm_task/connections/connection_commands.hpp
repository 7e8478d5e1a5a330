#pragma once
// The commands that open, probe and close connections on behalf of the rest of the node: Dial
// (refused at once for a cooled route), ListenOn, DialWithAddresses (through the dial budget),
// DialPeerId, ProbeConnection, ProbeAllConnections (after a pause of the process: an echo of
// every peer it can ask, no cut), DisconnectPeer, and the list of connected peers that are neither
// relay servers nor Nerve nodes. Dial outcomes are answered only on a Dial's reply or logged;
// nothing is retried here.
#include "app/network_queues/swarm_command.hpp"
#include "app/swarm_task/connections/peer_state.hpp"
#include "app/swarm_task/swarm_port.hpp"

namespace corvetail::app::swarm_task {

/// What a Dial command's caller reads when the address is a route cooled for its peer.
inline constexpr const char* kCooledRouteText = "ruta enfriada: la dirección respondió con otra identidad";

/// Carries out the command when it is one of these; false (the command untouched) otherwise.
bool handle_connection_command(SwarmCommand& command, SwarmPort& swarm, PeerState& state, p2p::Instant now);

}  // namespace corvetail::app::swarm_task
