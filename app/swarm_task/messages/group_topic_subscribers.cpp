#include "app/swarm_task/messages/group_topic_subscribers.hpp"

namespace corvetail::app::swarm_task {

GroupTopicSubscribers::Heard GroupTopicSubscribers::note(const std::string& group_id, const p2p::PeerId& peer,
                                                         std::int64_t now) {
  auto [at, first] = heard_[group_id].try_emplace(peer, now);
  if (!first) {
    // A clock set back counts as time gone by rather than holding arrivals off until it catches up.
    if (now >= at->second && now - at->second < kArrivalGap) return {};
    at->second = now;
    return {.arrival = true};
  }
  order_.emplace_back(group_id, peer);
  while (order_.size() > kept_) {
    auto& [oldest_group, oldest_peer] = order_.front();
    auto group = heard_.find(oldest_group);
    group->second.erase(oldest_peer);
    if (group->second.empty()) heard_.erase(group);
    order_.pop_front();
  }
  return {.first = true, .arrival = true};
}

std::vector<p2p::PeerId> GroupTopicSubscribers::heard_on(std::string_view group_id) const {
  auto group = heard_.find(group_id);
  if (group == heard_.end()) return {};
  std::vector<p2p::PeerId> peers;
  peers.reserve(group->second.size());
  for (const auto& [peer, arrived] : group->second) peers.push_back(peer);
  return peers;
}

}  // namespace corvetail::app::swarm_task
