/*
 * Keeps a list of published objects in memory, where a linear search by content id serves every
 * lookup and the order of insertion is preserved.
 */
#include "app/state/media/own_backups.hpp"

#include <algorithm>

namespace corvetail::app {

bool OwnBackups::add(const std::string& cid, const std::string& mime, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  // Check and append share one lock, so two threads adding the same id cannot both succeed. A
  // repeated add leaves the first entry's type and size as they were.
  if (std::any_of(entries_.begin(), entries_.end(), [&](const OwnBackupEntry& e) { return e.cid == cid; })) return false;
  entries_.push_back(OwnBackupEntry{cid, mime, size, true, false});
  return true;
}

void OwnBackups::set_present(const std::string& cid, bool present) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    // An id that is not listed changes nothing.
    if (entry.cid == cid) entry.present = present;
  }
}

std::optional<OwnBackupEntry> OwnBackups::find(const std::string& cid) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.cid == cid) return entry;
  }
  return std::nullopt;
}

std::vector<OwnBackupEntry> OwnBackups::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace corvetail::app
