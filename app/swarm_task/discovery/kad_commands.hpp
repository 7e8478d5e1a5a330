#pragma once
// The commands that use the distributed hash table on behalf of the rest of the node: storing
// records, feeding and refreshing the routing table, announcing media objects and group
// membership, and finding who announced them. Lookups end later: the Kademlia event handling
// (kad_query_handling.cpp) answers their callers from the pending tables filled here. A new
// lookup under a query id already pending replaces the old one, whose caller sees its reply close.
#include "app/network_task/swarm_command.hpp"
#include "app/swarm_task/connections/peer_state.hpp"
#include "app/swarm_task/swarm_port.hpp"

namespace corvetail::app::swarm_task {

/// Carries out the command when it is one of these; false (the command untouched) otherwise.
bool handle_kad_command(SwarmCommand& command, SwarmPort& swarm, PeerState& state, p2p::Instant now);

}  // namespace corvetail::app::swarm_task
