/*
 * Remembers which peers were heard on which group's topic, in three views that must agree: pairs
 * by group, each peer's pairs by standing and age, and a ranking of peers for each standing.
 * `note` enters or refreshes a pair, then enforces the limit per peer before the overall one.
 * Every change to a peer's lists goes through `add` or `unlist`, which also keep the totals and
 * ranks in step.
 */
#include "app/swarm_task/messages/group_topic_subscribers.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::size_t index_of(PairStanding standing) { return static_cast<std::size_t>(standing); }

}  // namespace

GroupTopicSubscribers::Heard GroupTopicSubscribers::note(const std::string& group_id, const p2p::PeerId& peer,
                                                         std::int64_t now, PairStanding standing) {
  auto [at, first] = heard_[group_id].try_emplace(peer);
  auto& pair = at->second;
  if (!first) {
    if (pair.standing != standing) {
      // Must run before `standing` and `order` change, since both are used to find the old list
      // entry. The moved pair then counts as the youngest of its new standing.
      unlist(peer, pair);
      pair.standing = standing;
      pair.order = next_order_++;
      add(group_id, peer, pair);
    }
    // A clock set back counts as time gone by rather than holding arrivals off until it catches up.
    if (now >= pair.last_arrival && now - pair.last_arrival < kArrivalGap) return {};
    // Moves only on an arrival, so quiet repeats do not extend the gap: after an arrival at 100,
    // repeats at 130 and 159 give nothing and one at 160 is an arrival again.
    pair.last_arrival = now;
    return {.arrival = true};
  }
  pair = Pair{now, next_order_++, standing};
  add(group_id, peer, pair);
  // From here on `pair` may be gone: it can be the one that gives way.
  if (auto& own = by_peer_.at(peer); own.total > kept_per_peer_) {
    // The total is above zero here, so the scan stops at a filled list. With a limit of 2 and two
    // `Held` pairs, a new `Elsewhere` pair is itself dropped at once, yet is still reported as
    // first.
    std::size_t lowest = 0;
    while (own.by_standing[lowest].empty()) ++lowest;
    forget(peer, static_cast<PairStanding>(lowest));
  }
  while (held_ > kept_) {
    std::size_t lowest = 0;
    while (ranks_[lowest].empty()) ++lowest;
    const auto most = std::get<2>(*ranks_[lowest].begin());
    forget(most, static_cast<PairStanding>(lowest));
  }
  return {.first = true, .arrival = true};
}

void GroupTopicSubscribers::unrank(const p2p::PeerId& peer, const PeerPairs& pairs, std::size_t standing) {
  const auto& list = pairs.by_standing[standing];
  if (list.empty()) return;
  // The rank is rebuilt from the list, so this must come before the list changes, or the old entry
  // would not be found and would stay behind. Three pairs with oldest order 7 give (-3, 7, peer),
  // which sorts ahead of (-2, 1, peer).
  ranks_[standing].erase(Rank{-static_cast<std::int64_t>(list.size()), list.begin()->first, peer});
}

void GroupTopicSubscribers::rank(const p2p::PeerId& peer, const PeerPairs& pairs, std::size_t standing) {
  const auto& list = pairs.by_standing[standing];
  if (list.empty()) return;
  ranks_[standing].insert(Rank{-static_cast<std::int64_t>(list.size()), list.begin()->first, peer});
}

void GroupTopicSubscribers::add(const std::string& group_id, const p2p::PeerId& peer, Pair& pair) {
  auto& pairs = by_peer_[peer];
  const auto standing = index_of(pair.standing);
  unrank(peer, pairs, standing);
  pairs.by_standing[standing].emplace(pair.order, group_id);
  rank(peer, pairs, standing);
  ++pairs.total;
  ++held_;
}

void GroupTopicSubscribers::unlist(const p2p::PeerId& peer, const Pair& pair) {
  auto found = by_peer_.find(peer);
  auto& pairs = found->second;
  const auto standing = index_of(pair.standing);
  unrank(peer, pairs, standing);
  pairs.by_standing[standing].erase(pair.order);
  rank(peer, pairs, standing);
  --pairs.total;
  --held_;
  // A peer without pairs keeps no entry; `pairs` is dangling after this erase.
  if (pairs.total == 0) by_peer_.erase(found);
}

void GroupTopicSubscribers::forget(const p2p::PeerId& peer, PairStanding standing) {
  const std::string group_id = by_peer_.at(peer).by_standing[index_of(standing)].begin()->second;
  auto group = heard_.find(group_id);
  drop(group, group->second.find(peer));
}

void GroupTopicSubscribers::left(std::string_view group_id, const p2p::PeerId& peer) {
  auto group = heard_.find(group_id);
  if (group == heard_.end()) return;
  if (auto at = group->second.find(peer); at != group->second.end()) drop(group, at);
}

void GroupTopicSubscribers::drop(HeardPairs::iterator group, std::map<p2p::PeerId, Pair>::iterator at) {
  // Goes first because it reads the peer and the pair from the node erased next.
  unlist(at->first, at->second);
  group->second.erase(at);
  if (group->second.empty()) heard_.erase(group);
}

std::vector<p2p::PeerId> GroupTopicSubscribers::heard_on(std::string_view group_id) const {
  auto group = heard_.find(group_id);
  if (group == heard_.end()) return {};
  std::vector<p2p::PeerId> peers;
  peers.reserve(group->second.size());
  for (const auto& [peer, pair] : group->second) peers.push_back(peer);
  return peers;
}

}  // namespace corvetail::app::swarm_task
