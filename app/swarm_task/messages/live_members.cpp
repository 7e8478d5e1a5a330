#include "app/swarm_task/messages/live_members.hpp"

#include "app/swarm_task/history/member_history.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::app::swarm_task {

LiveOutbox::MemberTest live_member_test(const SwarmTaskContext& context, std::function<p2p::Instant()> now) {
  return [people = context.group_people, is_device = context.is_sibling_device,
          account_of = account_of_device(context.device_registry, context.now_seconds),
          now = std::move(now)](const std::string& topic, const p2p::PeerId& peer) {
    if (is_device(peer)) return true;
    const auto group_id = core::group_id_from_topic(topic);
    if (!group_id || !people) return false;
    const auto& members = people->of(*group_id, now()).members;
    return members.contains(peer) || members.contains(account_of(peer));
  };
}

}  // namespace corvetail::app::swarm_task
