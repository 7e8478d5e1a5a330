/*
 * Keeps history previews in a ready list and a waiting list, with a set of ids beside them that
 * refuses an id until its preview settles. The dispatcher takes an entry, the preview runs
 * elsewhere, and finishing it either frees the id or puts the entry back for a retry. Each
 * successful take must be paired with one finish, or the running count stays up and the id stays
 * refused.
 */
#include "app/pchat/service/hist_preview_queue.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

/// Ready previews held back by the limit are looked at again this often.
constexpr p2p::Duration kHeldPreviewLook = 2s;

}  // namespace

p2p::Duration preview_retry_delay(std::uint32_t attempts_before) {
  if (attempts_before == 0) return 2s;
  if (attempts_before == 1) return 30s;
  return 300s;
}

bool HistPreviewQueue::queue_history_preview(const std::string& id, std::int64_t cursor) {
  {
    std::lock_guard lock(mutex_);
    // An id still ready, running or waiting is refused here, and its entry keeps the cursor it was
    // first queued with.
    if (!queued_.insert(id).second) return false;
    ready_.push_back(PreviewEntry{id, cursor, ++sequence_, connection_, 0});
  }
  // Woken outside the lock: the dispatcher takes the same lock as it wakes.
  changed_.notify();
  return true;
}

void HistPreviewQueue::release_due_locked(p2p::Instant now) {
  // Gathers the entries not yet due at the front and the due ones at the tail, so that one erase
  // removes them. With now at 10, retry instants 12, 10 and 15 leave 12 and 15; an instant equal
  // to now counts as due. The partition may reorder entries, which does no harm as the choice goes
  // by cursor and sequence.
  auto due = std::partition(waiting_.begin(), waiting_.end(), [now](const auto& held) { return held.first > now; });
  for (auto it = due; it != waiting_.end(); ++it) ready_.push_back(std::move(it->second));
  waiting_.erase(due, waiting_.end());
}

std::optional<PreviewEntry> HistPreviewQueue::take_history_preview(p2p::Instant now, std::uint32_t limit) {
  PreviewEntry taken;
  {
    std::lock_guard lock(mutex_);
    release_due_locked(now);
    // Due entries have moved to the ready list by now, even when the limit lets nothing start.
    if (running_ >= limit || ready_.empty()) return std::nullopt;
    // The newest read mark first: that chat was read last; the older entry among equals.
    auto best = std::min_element(ready_.begin(), ready_.end(), [](const PreviewEntry& a, const PreviewEntry& b) {
      return a.cursor != b.cursor ? a.cursor > b.cursor : a.sequence < b.sequence;
    });
    taken = std::move(*best);
    ready_.erase(best);
    ++running_;
    // Stamped at the start, not at queueing, so that the finish can tell whether the counter moved
    // while this preview ran.
    taken.connection = connection_;
  }
  started_.notify();
  return taken;
}

void HistPreviewQueue::finish_history_preview(PreviewEntry entry, bool retry, p2p::Instant now) {
  {
    std::lock_guard lock(mutex_);
    // The count is unsigned: going below zero would wrap to a huge number and block further
    // starts.
    if (running_ > 0) --running_;
    if (!retry) {
      // Only a settled preview frees its id; one that will be retried keeps it, so the same id
      // cannot be queued beside it.
      queued_.erase(entry.id);
    } else {
      // Read before the count goes up: the first failure waits 2 s, the second 30 s, the third and
      // later ones 300 s.
      const auto delay = preview_retry_delay(entry.attempts);
      ++entry.attempts;
      // A Nerve node that connected while the preview ran may hold what it missed: no wait.
      if (entry.connection == connection_) {
        waiting_.emplace_back(now + delay, std::move(entry));
      } else {
        ready_.push_back(std::move(entry));
      }
    }
  }
  changed_.notify();
}

bool HistPreviewQueue::release_waiting_previews(std::uint64_t connection) {
  std::size_t moved = 0;
  {
    std::lock_guard lock(mutex_);
    if (connection == connection_) return false;
    connection_ = connection;
    moved = waiting_.size();
    for (auto& held : waiting_) ready_.push_back(std::move(held.second));
    waiting_.clear();
  }
  if (moved > 0) {
    spdlog::debug("[HIST] se conectó un nerve: {} vista(s) previa(s) que esperaban su reintento pasan a listas", moved);
  }
  changed_.notify();
  return true;
}

std::optional<p2p::Instant> HistPreviewQueue::next_dispatch_look(p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  std::optional<p2p::Instant> look;
  if (!ready_.empty()) look = now + kHeldPreviewLook;
  for (const auto& held : waiting_) {
    // With ready entries at now = 100 s the look is set to 102 s; a retry due at 101 s brings it
    // forward to 101 s. With both lists empty there is no instant, and only a wake-up calls for a
    // look.
    if (!look || held.first < *look) look = held.first;
  }
  return look;
}

std::size_t HistPreviewQueue::ready_count() const {
  std::lock_guard lock(mutex_);
  return ready_.size();
}

std::deque<PreviewEntry> HistPreviewQueue::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

std::uint32_t HistPreviewQueue::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace corvetail::app::pchat
