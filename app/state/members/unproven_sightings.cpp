/*
 * Tracks recent sightings per group, dropping expired ones when that group is next noted and
 * checking the age again on lookup, since an expired entry may still be there.
 */
#include "app/state/members/unproven_sightings.hpp"

namespace corvetail::app {

void UnprovenSightings::note(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto& noted = groups_[group_id];
  std::erase_if(noted, [&](const auto& entry) { return now - entry.second >= kApart; });
  const auto [noted_now, fresh] = noted.insert_or_assign(peer, now);
  // A peer seen again just has its time renewed; only a new one can push the group past its limit,
  // by one at most.
  if (!fresh || noted.size() <= kKept) return;
  // The one noted longest ago gives way, never the one just noted.
  auto oldest = noted.end();
  for (auto at = noted.begin(); at != noted.end(); ++at) {
    if (at != noted_now && (oldest == noted.end() || at->second < oldest->second)) oldest = at;
  }
  // `oldest` is a real entry here: more than `kKept` are present and just one was passed over.
  noted.erase(oldest);
}

bool UnprovenSightings::holds(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  const auto group = groups_.find(group_id);
  if (group == groups_.end()) return false;
  const auto found = group->second.find(peer);
  return found != group->second.end() && now - found->second < kApart;
}

void UnprovenSightings::forget(const std::string& group_id, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  const auto group = groups_.find(group_id);
  if (group == groups_.end()) return;
  group->second.erase(peer);
  // A group with no sightings left gives up its map entry too.
  if (group->second.empty()) groups_.erase(group);
}

}  // namespace corvetail::app
