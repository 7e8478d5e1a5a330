/*
 * Builds the test of whether a peer holds a conversation's history: the member book is asked
 * first, then the chat's partner and its devices.
 */
#include "app/swarm_task/members/conversation_holders.hpp"

#include "app/swarm_task/members/member_history.hpp"
#include "app/swarm_task/signals/signal_members_book.hpp"

namespace corvetail::app::swarm_task {

core::GroupSyncTracker::HolderTest conversation_holder_test(const SwarmTaskContext& context) {
  return [member = node_member_book(context), people = context.group_people,
          partner = partner_or_its_device(context.group_people,
                                          account_of_device(context.device_registry, context.now_seconds))](
             std::string_view id, const p2p::PeerId& peer) {
    if (member(id, peer.to_bytes())) return true;
    // Without a people book no partner can be looked up, so the answer is no.
    return people && partner(std::string(id), peer, people->now());
  };
}

}  // namespace corvetail::app::swarm_task
