/*
 * Keeps one entry per group in a map and passes the right to work on a group from run to run.
 * `claim` issues a token, and the run's later calls compare it with the entry's holder under the
 * same mutex, so a displaced or cancelled run finds out at its next call. Releasing, cancelling
 * and clearing end in `drop_if_empty`, which removes the entry once no holder, floor or push is
 * left. Settings in the store are deleted after the lock is given back.
 */
#include "core/history/backfill_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/history/cut_note.hpp"
#include "core/history/requester_class.hpp"
#include "core/store/settings.hpp"

namespace corvetail::core {

// The counter advances on every claim, granted or not, so a refused claim's token can never
// match a later holder's.
std::optional<std::uint64_t> BackfillRegistry::claim(const std::string& group_id, RunKind kind) {
  std::lock_guard lock(mutex_);
  const auto token = next_token_++;
  // A refusal leaves no stray entry behind: it needs a holder, so the entry existed before this
  // lookup.
  Entry& entry = entries_[group_id];
  if (entry.holder) {
    // With a preview holding token 4, an open that claims next gets 5 and takes the entry over in
    // place, floor and pending push included; checks made with 4 fail from then on.
    const bool displaces = entry.kind == RunKind::Preview && kind != RunKind::Preview;
    if (!displaces) return std::nullopt;
  }
  entry.holder = token;
  entry.kind = kind;
  entry.flag = 0;
  return token;
}

bool BackfillRegistry::promote_to_fill(const std::string& group_id, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  // An empty holder compares unequal to any token, so an idle entry fails here too. A second
  // promotion is refused, the kind being Fill by then.
  if (found == entries_.end() || found->second.holder != token || found->second.kind != RunKind::Open) return false;
  found->second.kind = RunKind::Fill;
  return true;
}

bool BackfillRegistry::set_run_flag(const std::string& group_id, std::uint64_t token, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end() || found->second.holder != token) return false;
  found->second.flag = value;
  return true;
}

std::optional<std::uint8_t> BackfillRegistry::run_flag(const std::string& group_id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end() || !found->second.holder) return std::nullopt;
  return found->second.flag;
}

bool BackfillRegistry::is_current_run(const std::string& group_id, std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  return found != entries_.end() && found->second.holder == token;
}

bool BackfillRegistry::is_running(const std::string& group_id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  return found != entries_.end() && found->second.holder.has_value();
}

void BackfillRegistry::drop_if_empty(std::map<std::string, Entry>::iterator entry) {
  // Erasing invalidates the iterator and references into the entry, so callers must not touch
  // either afterwards.
  if (!entry->second.holder && !entry->second.floor && !entry->second.scroll_push) entries_.erase(entry);
}

void BackfillRegistry::release_run(const std::string& group_id, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end() || found->second.holder != token) return;
  // Read before the reset and the possible erase, since both lose it. The callback below runs with
  // `mutex_` held, and that mutex is not recursive, so it must not call back into this registry.
  const auto kind = found->second.kind;
  found->second.holder.reset();
  found->second.kind = RunKind::Fill;
  drop_if_empty(found);
  if (kind == RunKind::Fill) fill_ended_(group_id);
}

void BackfillRegistry::set_fill_floor(const std::string& group_id, std::int64_t floor) {
  std::lock_guard lock(mutex_);
  entries_[group_id].floor = floor;
}

std::optional<std::int64_t> BackfillRegistry::fill_floor(const std::string& group_id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  return found == entries_.end() ? std::nullopt : found->second.floor;
}

void BackfillRegistry::clear_fill_floor(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end()) return;
  found->second.floor.reset();
  drop_if_empty(found);
}

void BackfillRegistry::lower_fill_floor(const std::string& group_id, std::uint64_t token, std::int64_t floor) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end() || found->second.holder != token || !found->second.floor) return;
  // With a floor of 500, a value of 300 lowers it and 700 leaves it at 500.
  found->second.floor = std::min(*found->second.floor, floor);
}

bool BackfillRegistry::push_scroll(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end() || (!found->second.holder && !found->second.floor)) return false;
  found->second.scroll_push = true;
  wake_waiting(found->second);
  return true;
}

void BackfillRegistry::wake_waiting(Entry& entry) {
  if (!entry.waiting) return;
  // Taken out before waking, so one stored waker gives one wake; the run has to call
  // `take_scroll_push` again to go on waiting.
  const auto waker = std::move(*entry.waiting);
  entry.waiting.reset();
  waker.wake();
}

ScrollPushWait BackfillRegistry::take_scroll_push(const std::string& group_id, std::uint64_t token,
                                                  const p2p::Waker& waker) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end() || found->second.holder != token) return ScrollPushWait::Lost;
  if (found->second.scroll_push) {
    found->second.scroll_push = false;
    return ScrollPushWait::Pushed;
  }
  // The push is checked and the waker stored under one lock, so a push cannot slip in between
  // unnoticed. An earlier waker is replaced.
  found->second.waiting = waker;
  return ScrollPushWait::Waiting;
}

bool BackfillRegistry::clear_scroll_push(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(group_id);
  if (found == entries_.end() || !found->second.scroll_push) return false;
  found->second.scroll_push = false;
  drop_if_empty(found);
  return true;
}

// The caller must hold `mutex_`. An entry without a run still loses its push and has its waiter
// woken, yet the answer is false.
bool BackfillRegistry::cancel_locked(const std::string& group_id) {
  auto found = entries_.find(group_id);
  if (found == entries_.end()) return false;
  Entry& entry = found->second;
  if (entry.holder && entry.kind == RunKind::Preview) return false;
  const bool was_held = entry.holder.has_value();
  const bool was_fill = was_held && entry.kind == RunKind::Fill;
  entry.holder.reset();
  entry.kind = RunKind::Fill;
  entry.scroll_push = false;
  wake_waiting(entry);
  drop_if_empty(found);
  if (was_fill) fill_ended_(group_id);
  return was_held;
}

bool BackfillRegistry::cancel_group_backfill(const std::string& group_id) {
  bool was_held = false;
  {
    std::lock_guard lock(mutex_);
    was_held = cancel_locked(group_id);
  }
  if (was_held) spdlog::info("[HIST] {}: relleno parado al salir del grupo", first_chars(group_id));
  return was_held;
}

// The prefix deleted below ends in a colon, so that removing the keys of group "ab" leaves those
// of "abc" alone.
void BackfillRegistry::forget_group_sync_state(SqliteStore& store, const std::string& group_id) {
  {
    std::lock_guard lock(mutex_);
    (void)cancel_locked(group_id);
    // Looked up again because the cancel may have erased the entry. A preview survives the cancel
    // and keeps its entry, though the floor goes.
    if (auto found = entries_.find(group_id); found != entries_.end()) {
      found->second.floor.reset();
      drop_if_empty(found);
    }
  }
  (void)delete_config(store, fill_mark_key(group_id));
  (void)delete_config_prefix(store, "hist:gap:" + group_id + ":");
  (void)delete_config(store, "hist:gap:" + group_id);
  (void)delete_config(store, "hist:preview:" + group_id);
  (void)delete_config(store, cut_note_key(group_id));
}

std::size_t BackfillRegistry::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvetail::core
