#pragma once
// Which handler of the peer and connection events takes a swarm event. Gossip and the
// request-response members are handled elsewhere; here: mDNS, identify, the relay client, hole
// punching, reachability probing, ping, the echo check, Kademlia routing updates and the swarm's
// own connection and listener events.
#include "app/swarm_task/connections/peer_events.hpp"
#include "core/node/node_behaviour_event.hpp"
#include "p2p/swarm/swarm_event.hpp"

namespace corvetail::app::swarm_task {

/// Runs the event's handler; false when the event is none of the kinds handled here (nothing
/// was done) or is one that needs no handling.
bool handle_peer_event(PeerEventScope scope, const p2p::SwarmEvent<core::NodeBehaviourEvent>& event);

}  // namespace corvetail::app::swarm_task
