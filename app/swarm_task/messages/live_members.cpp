#include "app/swarm_task/messages/live_members.hpp"

#include "app/swarm_task/members/member_history.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::app::swarm_task {

LiveOutbox::MemberTest live_member_test(const SwarmTaskContext& context, std::function<p2p::Instant()> now) {
  auto account_of = account_of_device(context.device_registry, context.now_seconds);
  return [is_device = context.is_sibling_device, member = member_or_its_account(context.group_people, account_of),
          partner = partner_or_its_device(context.group_people, account_of),
          now = std::move(now)](const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) {
    // A chat's send is out only once the other person has it: a copy on this account's other
    // device is the sender's own.
    if (is_device(peer)) return audience == LiveAudience::Group;
    const auto group_id = core::group_id_from_topic(topic);
    if (!group_id) return false;
    const auto at = now();
    if (!member(*group_id, peer, at)) return false;
    return audience == LiveAudience::Group || partner(*group_id, peer, at);
  };
}

}  // namespace corvetail::app::swarm_task
