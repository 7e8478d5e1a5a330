#pragma once
// The first step of every gossip message the swarm delivers: work out the group its topic
// names and whether it comes from one of the account's own devices, decode the outer envelope
// and hand the payload to the handler of its kind. Nothing is relayed, answered or refused
// towards gossipsub here; what a handler does not keep is released when it returns.
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/protocols/gossipsub/event.hpp"

namespace corvetail::app::swarm_task {

void handle_gossip_message(SwarmTaskContext& context, const p2p::gossipsub::event::Message& delivery);

}  // namespace corvetail::app::swarm_task
