/*
 * Keeps timed content ids in a vector where recording an id again moves it to the end, so the
 * front holds the earliest recorded. Expiry happens only in record; the other methods return, test
 * or remove whatever is stored at that moment.
 */
#include "app/state/media/foreground_records.hpp"

#include <algorithm>

namespace corvetail::app {

void ForegroundGestures::record(std::string_view cid, p2p::Instant now, std::optional<std::size_t> keep) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == cid || now - entry.second >= kGestureLife; });
  entries_.emplace_back(std::string(cid), now);
  // With a keep of 8 and 9 entries, end minus 8 is the second entry, so one goes. The size check
  // stops that iterator from falling before begin.
  if (keep && entries_.size() > *keep) entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(*keep));
}

std::vector<std::pair<std::string, p2p::Instant>> ForegroundGestures::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void ForegroundGestures::forget(std::string_view cid) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == cid; });
}

bool ForegroundGestures::any_younger_than(p2p::Duration age, p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return now - entry.second < age; });
}

}  // namespace corvetail::app
