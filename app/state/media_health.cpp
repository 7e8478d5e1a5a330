/*
 * Reads the health table by copying under the lock, so callers keep values that a later `update`
 * does not alter.
 */
#include "app/state/media_health.hpp"

namespace corvetail::app {

std::optional<MediaHealth> MediaHealthTable::get(const std::string& cid) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(cid);
  return found == entries_.end() ? std::nullopt : std::optional(found->second);
}

std::map<std::string, MediaHealth> MediaHealthTable::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace corvetail::app
