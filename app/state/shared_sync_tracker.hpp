#pragma once
// The group history-sync tracker shared by the history synchronisation and the commands that
// read it, behind one mutex held for a single call. Every change wakes the tasks listening
// (the "group-sync-state" feed): a change moves the tracker's generation on, so a listener
// that compares generations never misses one made while it was busy emitting.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/history/group_sync_notes.hpp"
#include "core/node/group_sync_tracker.hpp"
#include "p2p/core/waker.hpp"

namespace corvetail::app {

/// The groups whose visible state changed, as the interface receives them, with the moment the
/// next group falls due and the generation they were read at.
struct DueGroupStates {
  std::vector<core::GroupSyncState> states;
  std::optional<core::SyncInstant> next_due;
  std::uint64_t generation = 0;
};

class SharedSyncTracker {
 public:
  /// Records the group's local message count; a group the tracker does not follow is not added.
  void note_message_count(std::string_view group_id, std::uint64_t count);
  /// The group's state as the interface shows it ("syncing" with zeros when not followed).
  core::GroupSyncState read(std::string_view group_id, core::SyncInstant now) const;
  /// Runs `change` on the tracker under its lock, then wakes the listeners.
  void update(const std::function<void(core::GroupSyncTracker&)>& change);

  /// A peer that may give history pages (a desktop program serving them) is connected, or lost
  /// its last connection: while one that holds a group's history is, that group is not
  /// "unreachable", and the last such one going starts its quiet period. The listeners are
  /// woken only when the set of such peers changed, so a peer identified again wakes nobody.
  void note_sync_peer(const p2p::PeerId& peer, bool connected, core::SyncInstant now);
  /// Who holds which conversation (conversation_holders.hpp). The test runs under this
  /// tracker's lock, from whichever thread changes it, so it answers from memory and never
  /// calls back in.
  void hold_by(core::GroupSyncTracker::HolderTest holds, core::SyncInstant now);
  /// What the node knows of the conversations' people may have changed: the listeners are
  /// woken only when some group's holders did.
  void recheck_holders(core::SyncInstant now);
  /// The history fill's two reports (phase 1 while a fill runs, 0 when it ended).
  void set_sync_phase(std::string_view group_id, std::uint8_t phase, core::SyncInstant now);
  void note_source_event(std::string_view group_id, const p2p::PeerId& source, const core::SourceEvent& event,
                         core::SyncInstant now);

  /// Under one hold of the lock: the groups due at `now`, each one's state, the next due time.
  DueGroupStates take_due_states(core::SyncInstant now);
  /// True when the tracker changed after `generation` was read; otherwise the task of `cx` is
  /// woken at the next change.
  bool changed_since(std::uint64_t generation, const p2p::Context& cx);

 private:
  void changed(std::unique_lock<std::mutex> lock);

  mutable std::mutex mutex_;
  core::GroupSyncTracker tracker_;
  std::uint64_t generation_ = 0;
  std::vector<p2p::Waker> listeners_;
};

}  // namespace corvetail::app
