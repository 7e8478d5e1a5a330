/*
 * Keeps back-offs in two linked structures: a map from topic and peer to expiry and slot, and a
 * ring of slots listing the pairs to look at on one heartbeat. An update writes both, and the slot
 * number in the map entry is what lets a later update find and remove the old listing. Each
 * heartbeat sweeps the current slot and then moves on by one, so timing depends on it being called
 * once per heartbeat period.
 */
#include "p2p/protocols/gossipsub/backoff_store.hpp"

#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget oversized_backoff_log{"[libp2p_gossipsub]", "oversized back-off"};
}  // namespace

namespace corvetail::p2p::gossipsub {
namespace {

// Rounds up, so 2500 ms over 1000 ms gives 3 heartbeats; a negative `a` counts as zero, and `b`
// must be positive.
std::uint64_t ceil_div(Duration a, Duration b) {
  const auto num = static_cast<std::uint64_t>(std::max<Duration::rep>(a.count(), 0));
  const auto den = static_cast<std::uint64_t>(b.count());
  return num / den + (num % den != 0 ? 1 : 0);
}

}  // namespace

// The extra slot keeps the longest configured back-off from wrapping onto the current slot: 60 s
// at 1 s per heartbeat with 1 slack tick makes 62 slots, and that back-off is filed 61 ahead.
BackoffStore::BackoffStore(Duration prune_backoff_time, Duration heartbeat_period, std::uint32_t backoff_slack_ticks,
                           NowFn now)
    : slots_(ceil_div(prune_backoff_time, heartbeat_period) + backoff_slack_ticks + 1),
      heartbeat_period_(heartbeat_period),
      backoff_slack_ticks_(backoff_slack_ticks),
      now_(std::move(now)) {}

// A duration longer than the ring wraps: with 62 slots and 1 slack tick, 90 s is 91 ahead and
// lands 29 ahead. The sweep then meets the pair early and leaves it for another lap.
std::size_t BackoffStore::slot_for(Duration duration) const {
  const std::uint64_t ahead = ceil_div(duration, heartbeat_period_) + backoff_slack_ticks_;
  return static_cast<std::size_t>((current_slot_ + ahead % slots_.size()) % slots_.size());
}

const BackoffStore::Entry* BackoffStore::find(const TopicHash& topic, const PeerId& peer) const {
  auto topic_it = backoffs_.find(topic);
  if (topic_it == backoffs_.end()) return nullptr;
  auto peer_it = topic_it->second.find(peer);
  return peer_it == topic_it->second.end() ? nullptr : &peer_it->second;
}

void BackoffStore::update_backoff(const TopicHash& topic, const PeerId& peer, Duration duration) {
  auto expiry = checked_add(now_(), duration);
  if (!expiry) {
    if (oversized_backoff_log.allow()) spdlog::warn("[libp2p_gossipsub] ignoring oversized prune backoff");
    return;
  }
  auto& peers = backoffs_[topic];
  auto it = peers.find(peer);
  if (it != peers.end()) {
    if (it->second.expiry >= *expiry) return;  // the longer back-off wins
    // Unlisted before refiling, so a pair sits in one slot at a time.
    slots_[it->second.slot].erase(Pair{topic, peer});
  }
  const std::size_t slot = slot_for(duration);
  slots_[slot].insert(Pair{topic, peer});
  peers.insert_or_assign(peer, Entry{*expiry, slot});
}

bool BackoffStore::is_backoff_with_slack(const TopicHash& topic, const PeerId& peer) const {
  return find(topic, peer) != nullptr;
}

std::optional<Instant> BackoffStore::backoff_expiry(const TopicHash& topic, const PeerId& peer) const {
  const Entry* entry = find(topic, peer);
  return entry ? std::optional(entry->expiry) : std::nullopt;
}

std::optional<std::size_t> BackoffStore::slot_of(const TopicHash& topic, const PeerId& peer) const {
  const Entry* entry = find(topic, peer);
  return entry ? std::optional(entry->slot) : std::nullopt;
}

void BackoffStore::heartbeat() {
  const Duration slack = heartbeat_period_ * backoff_slack_ticks_;
  const Instant now = now_();
  auto& slot = slots_[current_slot_];
  for (auto it = slot.begin(); it != slot.end();) {
    const auto& [topic, peer] = *it;
    const Entry* entry = find(topic, peer);
    const auto end = entry ? checked_add(entry->expiry, slack) : std::nullopt;
    // Not due yet, as after a wrapped duration; the pair stays for the next time round.
    if (end && *end > now) {
      ++it;
      continue;
    }
    // `topic` and `peer` refer into the slot's element, so the map is cleaned before that element
    // is erased.
    if (auto topic_it = backoffs_.find(topic); topic_it != backoffs_.end()) {
      topic_it->second.erase(peer);
      if (topic_it->second.empty()) backoffs_.erase(topic_it);
    }
    it = slot.erase(it);
  }
  current_slot_ = (current_slot_ + 1) % slots_.size();
}

}  // namespace corvetail::p2p::gossipsub
