/*
 * Remembers a count per group with the time it was taken, and judges its age when asked.
 */
#include "app/state/members/member_count_cache.hpp"

namespace corvetail::app {

std::optional<std::uint64_t> MemberCountCache::fresh(std::string_view group_id, p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end()) return std::nullopt;
  // The cast drops fractions: an age of 119.9 s counts as 119 and is still answered, 120 s is not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.taken_at).count();
  if (age > kFreshSeconds) return std::nullopt;
  return found->second.count;
}

void MemberCountCache::store(std::string group_id, std::uint64_t count, p2p::Instant taken_at) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(group_id), Entry{count, taken_at});
}

}  // namespace corvetail::app
