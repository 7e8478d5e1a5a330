/*
 * Keeps the lane's gestures behind a mutex and weighs them, with the shared marks, the abandoned
 * list and the network cost, into one verdict. The first rule that applies decides, so the order
 * of the tests matters.
 */
#include "app/downloads/jobs/attention.hpp"

#include <algorithm>

#include "app/downloads/download_parts.hpp"

namespace corvetail::app::downloads {
namespace {

// An instant later than `now` gets age zero and therefore counts as fresh.
p2p::Duration age_of(p2p::Instant at, p2p::Instant now) { return now > at ? now - at : p2p::Duration::zero(); }

}  // namespace

void RecentGestures::add(std::string cid, p2p::Instant at) {
  std::lock_guard lock(mutex_);
  // A repeated id adds another entry; one recent entry is enough for `fresh`, while `remove`
  // erases them all.
  entries_.emplace_back(std::move(cid), at);
}

bool RecentGestures::fresh(std::string_view cid, p2p::Instant now, p2p::Duration age) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& entry) { return entry.first == cid && age_of(entry.second, now) <= age; });
}

void RecentGestures::remove(std::string_view cid) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == cid; });
}

AttentionVerdict abandoned_hold_verdict(std::string_view cid, const std::optional<std::string>& playing,
                                        const RecentGestures& gestures, const AppState& state, p2p::Instant now) {
  const auto& parts = *state.downloads;
  const bool is_playing = playing && *playing == cid;
  // Comes first, so that on a metered network neither a mark nor a gesture revives an abandoned
  // video.
  if (!is_playing && parts.lanes.network_cost->metered() && parts.abandoned->is_recently_abandoned(cid)) {
    return AttentionVerdict::NoAttention;
  }
  if (auto marked = parts.lanes.attention->marked_at(cid); marked && age_of(*marked, now) <= kAttentionMarkCounts) {
    return AttentionVerdict::Attention;
  }
  if (is_playing) return AttentionVerdict::VideoPlaying;
  if (gestures.fresh(cid, now, kGestureCounts)) return AttentionVerdict::FreshGesture;
  return AttentionVerdict::NoAttention;
}

}  // namespace corvetail::app::downloads
