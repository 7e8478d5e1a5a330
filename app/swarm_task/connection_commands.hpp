#pragma once
// The commands that open connections and use the distributed hash table on behalf of the rest
// of the node: Dial (refused at once for a cooled route), AddPeerAddress, PutRecord, announcing
// and finding group members, and the list of connected peers that are neither relay servers nor
// Nerve nodes. A lookup's caller is answered by the Kademlia event handling when it ends.
#include "app/swarm_command.hpp"
#include "app/swarm_task/peer_state.hpp"
#include "app/swarm_task/swarm_port.hpp"

namespace corvetail::app::swarm_task {

/// What a Dial command's caller reads when the address is a route cooled for its peer.
inline constexpr const char* kCooledRouteText = "ruta enfriada: la dirección respondió con otra identidad";

/// Carries out the command when it is one of these; false (the command untouched) otherwise.
bool handle_connection_command(SwarmCommand& command, SwarmPort& swarm, PeerState& state, p2p::Instant now);

}  // namespace corvetail::app::swarm_task
