/*
 * Keeps the best digest answer per group under one mutex, weighing each answer against the read
 * time its question carried.
 */
#include "app/media_digest/media_digest_state.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::app {

bool MediaDigestState::merge(const std::vector<core::DigestEntry>& asked, const std::vector<core::DigestCount>& answer) {
  std::map<std::string, std::int64_t> asked_since;
  for (const auto& entry : asked) {
    // Capped at the signed maximum first; a larger value would turn negative in the cast and lose
    // to any real time.
    asked_since[entry.group_id] = static_cast<std::int64_t>(
        std::min<std::uint64_t>(entry.read_ts, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  }
  bool changed = false;
  std::lock_guard lock(mutex_);
  for (const auto& entry : answer) {
    const auto since = asked_since.find(entry.group_id);
    if (since == asked_since.end()) continue;
    const DigestStanding offered{since->second, entry.count};
    // From a held {100, 5}, an offer of {100, 3} changes nothing, {200, 1} replaces it because the
    // later time wins whatever the count, and {100, 9} is then ignored.
    auto [held, inserted] = groups_.try_emplace(entry.group_id, offered);
    if (inserted) {
      changed = true;
    } else if (held->second.since < offered.since ||
               (held->second.since == offered.since && held->second.count < offered.count)) {
      held->second = offered;
      changed = true;
    }
  }
  return changed;
}

std::optional<DigestStanding> MediaDigestState::standing(const std::string& group_id) const {
  std::lock_guard lock(mutex_);
  const auto found = groups_.find(group_id);
  return found == groups_.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace corvetail::app
