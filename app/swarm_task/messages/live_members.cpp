#include "app/swarm_task/messages/live_members.hpp"

#include "app/swarm_task/history/member_history.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::app::swarm_task {

LiveOutbox::MemberTest live_member_test(const SwarmTaskContext& context, std::function<p2p::Instant()> now) {
  auto account_of = account_of_device(context.device_registry, context.now_seconds);
  return [is_device = context.is_sibling_device, people = context.group_people, account_of,
          member = member_or_its_account(context.group_people, account_of),
          now = std::move(now)](const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) {
    // A chat's send is out only once the other person has it: a copy on this account's other
    // device is the sender's own.
    if (is_device(peer)) return audience == LiveAudience::Group;
    const auto group_id = core::group_id_from_topic(topic);
    if (!group_id) return false;
    const auto at = now();
    if (!member(*group_id, peer, at)) return false;
    if (audience == LiveAudience::Group) return true;
    const auto partner = people->partner_of(*group_id, at);
    return partner && (peer == *partner || account_of(peer) == *partner);
  };
}

}  // namespace corvetail::app::swarm_task
