/*
 * Remembers per content id which peers failed to deliver it and how many repeat asks were spent,
 * and picks whom to ask next. note_failure answers a failure at once with at most one target,
 * while for_returning_peer goes back to the recorded failures when a peer reconnects. Both spend
 * the same `retries` counter but stop at different limits. No lock is taken, so calls must not
 * overlap.
 */
#include "app/swarm_task/media_v1/retry_tracker.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

std::optional<p2p::PeerId> MediaRetryTracker::note_failure(const std::string& cid, const p2p::PeerId& failed,
                                                           bool ask_failed_again,
                                                           const std::vector<p2p::PeerId>& candidates,
                                                           p2p::Instant now) {
  // Expiry runs before the lookup, so an id whose entry has aged out starts again with no retries
  // spent.
  drop_expired(now);
  auto found = entries_.find(cid);
  if (found == entries_.end()) {
    if (entries_.size() >= kRetryTrackerCap) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.created < b.second.created;
      }));
    }
    found = entries_.emplace(cid, Entry{now, {}, 0, {}}).first;
  }
  auto& entry = found->second;
  // The failure is recorded before the retry limit is checked, so a peer can still be asked on its
  // return when no immediate retry is left.
  if (entry.failed_peers.size() < kRetryFailedPeersCap && std::ranges::find(entry.failed_peers, failed) == entry.failed_peers.end()) {
    entry.failed_peers.push_back(failed);
  }
  if (entry.retries >= kRetriesAfterFailures) return std::nullopt;
  std::optional<p2p::PeerId> target;
  if (ask_failed_again) {
    target = failed;
  } else if (auto other = std::ranges::find_if(candidates, [&](const p2p::PeerId& peer) { return peer != failed; });
             other != candidates.end()) {
    target = *other;
  }
  // Only a found target costs a retry. If A fails and A is the sole candidate, the count stays and
  // a later failure may still use it.
  if (target) ++entry.retries;
  return target;
}

void MediaRetryTracker::drop_expired(p2p::Instant now) {
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.created >= kRetryEntryLife; });
}

std::vector<std::string> MediaRetryTracker::for_returning_peer(
    const p2p::PeerId& peer, p2p::Instant now, const std::function<bool(const std::string& cid)>& in_flight) {
  drop_expired(now);
  std::vector<std::string> again;
  for (auto& [cid, entry] : entries_) {
    const bool asked_lately = std::ranges::any_of(
        entry.reasked, [&](const auto& asked) { return asked.first == peer && now - asked.second < kReaskQuiet; });
    if (asked_lately || entry.retries >= kRetriesInAll) continue;
    if (std::ranges::find(entry.failed_peers, peer) == entry.failed_peers.end() || in_flight(cid)) continue;
    ++entry.retries;
    // Dropping the peer's old mark first keeps one per peer, so repeated reconnects do not grow
    // the list.
    std::erase_if(entry.reasked, [&](const auto& asked) { return asked.first == peer; });
    entry.reasked.emplace_back(peer, now);
    again.push_back(cid);
  }
  return again;  // the map keeps them sorted
}

}  // namespace corvetail::app::swarm_task
