#pragma once
// The events of the swarm's gossipsub member: messages go to the gossip intake; a peer's
// subscription to a topic pushes what the live outbox holds for it and, for a group's topic,
// tells of a member; the rest is logged.
#include "app/swarm_task/messages/gossip_port.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/protocols/gossipsub/event.hpp"

namespace corvetail::app::swarm_task {

void handle_gossip_event(SwarmTaskContext& context, GossipPort& gossip, const p2p::gossipsub::Event& event);

}  // namespace corvetail::app::swarm_task
