#pragma once
// The commands that use the distributed hash table on behalf of the rest of the node: storing
// records, feeding and refreshing the routing table, announcing media objects and group
// membership, and finding who announced them. Lookups end later: the Kademlia event handling
// (kad_query_handling.cpp) answers their callers from the pending tables filled here. A new
// lookup under a query id already pending replaces the old one, whose caller sees its reply close.
#include "app/network_queues/swarm_command.hpp"
#include "app/swarm_task/connections/peer_state.hpp"
#include "app/swarm_task/swarm_port.hpp"

namespace corvetail::app::swarm_task {

/// Carries out the command when it is one of these; false (the command untouched) otherwise.
/// A group's member lookup is `find_group_members`'s.
bool handle_kad_command(SwarmCommand& command, SwarmPort& swarm, PeerState& state, p2p::Instant now);

/// The peers that announced membership of the group and are connected now, and with them
/// `subscribed` (the peers on the group's topic, or heard on it) but for the relay and Nerve
/// nodes among them: members who showed themselves, whom the hash table cannot name on a local
/// network, where its routing table keeps no private address. They are answered even when the
/// query fails. A provider that is not connected is left out: any peer answering the query can
/// name ids of its own making, and one that reaches this node has at least proven its key.
void find_group_members(command::FindGroupMembers& find, const std::vector<p2p::PeerId>& subscribed, SwarmPort& swarm,
                        PeerState& state);

}  // namespace corvetail::app::swarm_task
