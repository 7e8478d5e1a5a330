/*
 * Puts one mutex around the group sync tracker and tells waiting tasks when it changes. Writers
 * alter the tracker under the lock and hand that lock to `changed`, which raises the generation
 * and wakes the listeners. A consumer calls `take_due_states`, keeps the generation it returns and
 * passes it to `changed_since` to learn of later changes or be registered for a wake-up.
 */
#include "app/state/shared_sync_tracker.hpp"

#include <algorithm>

namespace corvetail::app {

void SharedSyncTracker::note_message_count(std::string_view group_id, std::uint64_t count) {
  std::unique_lock lock(mutex_);
  // An unchanged count wakes nobody. Moving the lock hands over ownership, so the mutex stays held
  // until `changed` releases it.
  if (tracker_.set_local_count(group_id, count)) changed(std::move(lock));
}

core::GroupSyncState SharedSyncTracker::read(std::string_view group_id, core::SyncInstant now) const {
  std::lock_guard lock(mutex_);
  return core::group_sync_state(group_id, tracker_.status(group_id, now));
}

void SharedSyncTracker::update(const std::function<void(core::GroupSyncTracker&)>& change) {
  std::unique_lock lock(mutex_);
  // Runs under the lock, so the callback must work on the tracker it is given; calling back into
  // this object would lock the mutex twice.
  change(tracker_);
  changed(std::move(lock));
}

void SharedSyncTracker::note_sync_peer(const p2p::PeerId& peer, bool connected, core::SyncInstant now) {
  std::unique_lock lock(mutex_);
  // The revision shows whether the call altered anything, so a connection event without effect
  // causes no wake-up.
  const auto before = tracker_.rev();
  if (connected) {
    tracker_.peer_connected(peer);
  } else {
    tracker_.peer_disconnected(peer, now);
  }
  if (tracker_.rev() != before) changed(std::move(lock));
}

void SharedSyncTracker::hold_by(core::GroupSyncTracker::HolderTest holds, core::SyncInstant now) {
  std::unique_lock lock(mutex_);
  tracker_.hold_by(std::move(holds), now);
  changed(std::move(lock));
}

void SharedSyncTracker::recheck_holders(core::SyncInstant now) {
  std::unique_lock lock(mutex_);
  if (tracker_.recheck_holders(now)) changed(std::move(lock));
}

void SharedSyncTracker::set_sync_phase(std::string_view group_id, std::uint8_t phase, core::SyncInstant now) {
  std::unique_lock lock(mutex_);
  core::apply_sync_phase(tracker_, group_id, phase, now);
  changed(std::move(lock));
}

void SharedSyncTracker::note_source_event(std::string_view group_id, const p2p::PeerId& source,
                                          const core::SourceEvent& event, core::SyncInstant now) {
  std::unique_lock lock(mutex_);
  core::apply_source_event(tracker_, group_id, source, event, now);
  changed(std::move(lock));
}

DueGroupStates SharedSyncTracker::take_due_states(core::SyncInstant now) {
  std::lock_guard lock(mutex_);
  DueGroupStates due;
  // Taking the changes also consumes them from the tracker, so the states built here must reach
  // the consumer.
  for (const auto& change : tracker_.take_changes(now)) {
    due.states.push_back(core::group_sync_state(change.group_id, tracker_.status(change.group_id, now)));
  }
  due.next_due = tracker_.next_deadline(now);
  // Read under the same lock as the states: a change made after this call moves the generation
  // past the returned value.
  due.generation = generation_;
  return due;
}

bool SharedSyncTracker::changed_since(std::uint64_t generation, const p2p::Context& cx) {
  std::lock_guard lock(mutex_);
  // Test and registration share one lock, so no change can slip between them. If 7 was returned
  // and a writer has since made it 8, the answer is true and no waker is stored.
  if (generation_ != generation) return true;
  // A task polled repeatedly without a change is kept once instead of piling up wakers.
  const bool known = std::any_of(listeners_.begin(), listeners_.end(),
                                 [&](const p2p::Waker& waker) { return waker.will_wake(cx.waker()); });
  if (!known) listeners_.push_back(cx.waker());
  return false;
}

// The listeners are woken after the lock is released: a woken task may poll at once and take
// the lock itself.
void SharedSyncTracker::changed(std::unique_lock<std::mutex> lock) {
  ++generation_;
  // The list is emptied as it is taken, so each registration serves one change; a task that wants
  // the next one has to call `changed_since` again.
  auto waking = std::exchange(listeners_, {});
  lock.unlock();
  for (const auto& waker : waking) waker.wake();
}

}  // namespace corvetail::app
