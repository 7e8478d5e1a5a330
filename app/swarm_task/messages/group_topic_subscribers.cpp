#include "app/swarm_task/messages/group_topic_subscribers.hpp"

namespace corvetail::app::swarm_task {

bool GroupTopicSubscribers::note(const std::string& group_id, const p2p::PeerId& peer) {
  if (!heard_[group_id].insert(peer).second) return false;
  order_.emplace_back(group_id, peer);
  while (order_.size() > kept_) {
    auto& [oldest_group, oldest_peer] = order_.front();
    auto group = heard_.find(oldest_group);
    group->second.erase(oldest_peer);
    if (group->second.empty()) heard_.erase(group);
    order_.pop_front();
  }
  return true;
}

std::vector<p2p::PeerId> GroupTopicSubscribers::heard_on(std::string_view group_id) const {
  auto group = heard_.find(group_id);
  if (group == heard_.end()) return {};
  return {group->second.begin(), group->second.end()};
}

}  // namespace corvetail::app::swarm_task
