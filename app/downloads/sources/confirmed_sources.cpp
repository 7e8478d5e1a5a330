/*
 * Keeps, per content id, a list of peers with the time of their latest confirmation. The public
 * confirming methods all go through `record`, differing just in how they tell a Lethe node, and it
 * prunes the whole map before adding. Readers filter by age instead of erasing, so a lookup is
 * right even when nothing has been recorded for a while.
 */
#include "app/downloads/sources/confirmed_sources.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

bool ConfirmedSources::live(const Entry& entry, p2p::Instant now) {
  // The first test covers a confirmation stamped later than `now`, possible because the clock is
  // read before the lock. Whole seconds count: 119.9 s is live, 120 s is not.
  return now <= entry.confirmed_at ||
         std::chrono::duration_cast<std::chrono::seconds>(now - entry.confirmed_at) < kConfirmedFor;
}

// `is_lethe` runs under the mutex, so it must not call back into this object.
template <class IsLethe>
void ConfirmedSources::record(std::string_view cid, const std::vector<p2p::PeerId>& peers, IsLethe is_lethe) {
  const auto now = timers_->now();
  std::lock_guard lock(mutex_);
  // Pruning comes before the lookup below, so a peer whose entry expired is added anew at the end
  // of the list, with a fresh Lethe flag.
  for (auto it = by_cid_.begin(); it != by_cid_.end();) {
    std::erase_if(it->second, [&](const Entry& entry) { return !live(entry, now); });
    it = it->second.empty() ? by_cid_.erase(it) : std::next(it);
  }
  auto& list = by_cid_[std::string(cid)];
  for (const auto& peer : peers) {
    const bool lethe = is_lethe(peer);
    auto same = std::find_if(list.begin(), list.end(), [&](const Entry& entry) { return entry.peer == peer; });
    if (same == list.end()) {
      list.push_back(Entry{now, peer, lethe});
    } else {
      // Another thread with a later clock reading may have taken the lock first; the maximum keeps
      // its time from going back.
      same->confirmed_at = std::max(same->confirmed_at, now);
      // Once true, the flag holds for the life of the entry, even if a later confirmation says
      // false.
      same->lethe = same->lethe || lethe;
    }
  }
  // With no peers given, the lookup above may have created an empty list, which would count in
  // `size`.
  if (list.empty()) by_cid_.erase(std::string(cid));
}

void ConfirmedSources::confirm_source(std::string_view cid, const p2p::PeerId& peer, bool lethe) {
  record(cid, {peer}, [lethe](const p2p::PeerId&) { return lethe; });
}

void ConfirmedSources::confirm_sources(std::string_view cid, const std::vector<p2p::PeerId>& peers,
                                       const std::vector<p2p::PeerId>& lethe_peers) {
  record(cid, peers, [&](const p2p::PeerId& peer) {
    return std::find(lethe_peers.begin(), lethe_peers.end(), peer) != lethe_peers.end();
  });
}

void ConfirmedSources::confirm_sources_from_set(std::string_view cid, const std::vector<p2p::PeerId>& peers,
                                                const std::set<p2p::PeerId>& lethe_peers) {
  record(cid, peers, [&](const p2p::PeerId& peer) { return lethe_peers.contains(peer); });
}

std::vector<ConfirmedSource> ConfirmedSources::confirmed_sources_for(std::string_view cid) const {
  const auto now = timers_->now();
  std::lock_guard lock(mutex_);
  std::vector<ConfirmedSource> sources;
  auto found = by_cid_.find(std::string(cid));
  if (found == by_cid_.end()) return sources;
  for (const auto& entry : found->second) {
    if (live(entry, now)) sources.push_back(ConfirmedSource{entry.peer, entry.lethe});
  }
  return sources;
}

void ConfirmedSources::forget_confirmed_source(std::string_view cid, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  auto found = by_cid_.find(std::string(cid));
  if (found == by_cid_.end()) return;
  std::erase_if(found->second, [&](const Entry& entry) { return entry.peer == peer; });
  if (found->second.empty()) by_cid_.erase(found);
}

std::size_t ConfirmedSources::size() const {
  std::lock_guard lock(mutex_);
  return by_cid_.size();
}

}  // namespace corvetail::app::downloads
