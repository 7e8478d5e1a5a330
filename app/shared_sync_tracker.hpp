#pragma once
// The group history-sync tracker shared by the history synchronisation and the commands that
// read it, behind one mutex held for a single call.
#include <functional>
#include <mutex>
#include <string_view>

#include "core/node/group_sync_tracker.hpp"

namespace corvetail::app {

class SharedSyncTracker {
 public:
  /// Records the group's local message count; a group the tracker does not follow is not added.
  void note_message_count(std::string_view group_id, std::uint64_t count) {
    std::lock_guard lock(mutex_);
    (void)tracker_.set_local_count(group_id, count);
  }
  /// The group's state as the interface shows it ("syncing" with zeros when not followed).
  core::GroupSyncState read(std::string_view group_id, core::SyncInstant now) const {
    std::lock_guard lock(mutex_);
    return core::group_sync_state(group_id, tracker_.status(group_id, now));
  }
  /// Runs `change` on the tracker under its lock.
  void update(const std::function<void(core::GroupSyncTracker&)>& change) {
    std::lock_guard lock(mutex_);
    change(tracker_);
  }

 private:
  mutable std::mutex mutex_;
  core::GroupSyncTracker tracker_;
};

}  // namespace corvetail::app
