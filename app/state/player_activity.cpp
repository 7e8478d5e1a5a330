/*
 * Keeps one last-request time per content id and answers by comparing its age with the caller's
 * clock. An entry that is no longer active stays `known` until it is evicted or forgotten.
 */
#include "app/state/player_activity.hpp"

#include <algorithm>

namespace corvetail::app {

void PlayerActivity::note(std::string_view cid, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  last_.insert_or_assign(std::string(cid), now);
  // The new entry goes in first, so the map briefly holds 1025; the linear search for the oldest
  // time runs only then.
  if (last_.size() <= kPlayerActivityKept) return;
  last_.erase(std::min_element(last_.begin(), last_.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; }));
}

void PlayerActivity::forget_older_than(p2p::Duration age, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  // With an age of 15 s this drops exactly the entries `active` already denies.
  std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= age; });
}

bool PlayerActivity::active(std::string_view cid, p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  auto found = last_.find(cid);
  return found != last_.end() && now - found->second < kPlayerActiveFor;
}

bool PlayerActivity::known(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return last_.contains(cid);
}

bool PlayerActivity::any_active(p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  return std::any_of(last_.begin(), last_.end(), [&](const auto& entry) { return now - entry.second < kPlayerActiveFor; });
}

}  // namespace corvetail::app
