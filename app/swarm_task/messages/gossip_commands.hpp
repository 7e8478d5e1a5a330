#pragma once
// The network task's handling of the commands on gossip topics: keepalive, publication,
// live-outbox publication, flush and forgetting, subscription, the hand-on of what every peer of a
// topic must hear, and unsubscription. Synchronous: nothing here waits; gossipsub queues what it
// sends and the swarm's next poll takes it out.
#include <optional>
#include <string>

#include "app/network_queues/swarm_command.hpp"
#include "app/swarm_task/messages/gossip_port.hpp"
#include "app/swarm_task/messages/live_outbox.hpp"

namespace corvetail::app::swarm_task {

/// Runs the command when it is one of the gossip kinds and answers true; any other kind is
/// left untouched for its own handler (false).
bool handle_gossip_command(SwarmCommand& command, GossipPort& gossip, LiveOutbox& outbox);

/// Deletes the rows of the live outbox's sends that settled, then publishes its waiting sends
/// for `topic` (every topic without one) and logs what went out; silent when nothing waited or
/// nothing left.
void flush_live_outbox(GossipPort& gossip, LiveOutbox& outbox, const std::optional<std::string>& topic);

/// The network task's upkeep of the live outbox: a subscriber proven a member since it
/// subscribed gets the sends that settle, then every topic where someone who counts listens is
/// flushed (a backlog goes on there batch by batch).
void serve_live_members(GossipPort& gossip, LiveOutbox& outbox);

}  // namespace corvetail::app::swarm_task
