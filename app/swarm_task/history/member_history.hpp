#pragma once
// Members online as history sources. A member of a group (a peer subscribed to its topic) that
// wrote while the node was away holds what the node lacks, and its page server answers any peer
// in the form the group travels, whether or not the asker ever wrote there; the Nerve nodes are
// not the only place to catch up from. Two moments ask them: opening a group whose history the
// node holds (every connected member, after the newest stored message) and a member joining the
// open group's topic (that member, after the older of the newest stored message and the recheck
// watermark). The pages go to the history saver.
//
//   for (auto& peer : members_to_ask(gossip, group_id, ...)) exchange.request_history(...);
//   ask_arriving_member(context, group_id, peer);   // on a subscription to the open group
#include <functional>
#include <string>
#include <vector>

#include "app/swarm_task/messages/gossip_port.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// The group's members connected now, without the node itself and the peers `skip` names (the
/// Nerve nodes, asked apart), in the topic's order.
std::vector<p2p::PeerId> members_to_ask(GossipPort& gossip, const std::string& group_id, const p2p::PeerId& self,
                                        const std::function<bool(const p2p::PeerId&)>& connected,
                                        const std::function<bool(const p2p::PeerId&)>& skip);

/// Offers one history request to the member, without waiting (a full queue drops it with a
/// warning; the next arrival asks again).
void ask_arriving_member(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& member);

}  // namespace corvetail::app::swarm_task
