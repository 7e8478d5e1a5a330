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
  auto named = by_peer_.try_emplace(peer).first;
  named->second.emplace_back(next_order_++, group_id);
  ++held_;
  if (named->second.size() > kept_per_peer_) forget_oldest_of(named);
  while (held_ > kept_) forget_oldest_of(most_named());
  return {.first = true, .arrival = true};
}

std::map<p2p::PeerId, GroupTopicSubscribers::Pairs>::iterator GroupTopicSubscribers::most_named() {
  auto most = by_peer_.begin();
  for (auto it = by_peer_.begin(); it != by_peer_.end(); ++it) {
    const bool more = it->second.size() > most->second.size();
    const bool older = it->second.size() == most->second.size() && it->second.front().first < most->second.front().first;
    if (more || older) most = it;
  }
  return most;
}

void GroupTopicSubscribers::forget_oldest_of(std::map<p2p::PeerId, Pairs>::iterator peer) {
  const std::string group_id = std::move(peer->second.front().second);
  peer->second.pop_front();
  --held_;
  auto group = heard_.find(group_id);
  group->second.erase(peer->first);
  if (group->second.empty()) heard_.erase(group);
  if (peer->second.empty()) by_peer_.erase(peer);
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
