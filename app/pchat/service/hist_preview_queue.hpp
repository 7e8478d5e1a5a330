#pragma once
// The history previews waiting to be fetched: the chats (or groups) whose first window of
// history is wanted before they are opened. An id is queued once until its preview settles;
// meanwhile it moves between three places:
//   ready    may start now; the dispatcher starts the one with the highest cursor first (the
//            oldest among equal cursors), at most `limit` running at once;
//   running  counted only: the preview task holds the entry;
//   waiting  failed, back in the ready list at its retry instant (2 s, 30 s, then 300 s by the
//            failures before this one), or at once when a Nerve node connected meanwhile.
// "Connected meanwhile" is told by the Nerve arrival counter: the queue keeps the value it saw
// last, each started entry the value it started with.
//
// One mutex, held for the list work only; the wake-ups are rung after it is released.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/single_wake.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

struct PreviewEntry {
  std::string id;
  std::int64_t cursor = 0;  // the read mark of the id, seconds
  std::uint64_t sequence = 0;
  std::uint64_t connection = 0;  // the arrival counter when the preview started
  std::uint32_t attempts = 0;
  bool operator==(const PreviewEntry&) const = default;
};

/// The wait before the retry of a preview that failed after `attempts_before` failures.
p2p::Duration preview_retry_delay(std::uint32_t attempts_before);

class HistPreviewQueue {
 public:
  /// Queues the id with its cursor unless it is queued already; true when newly queued (and the
  /// dispatcher was woken).
  bool queue_history_preview(const std::string& id, std::int64_t cursor);
  /// Moves the waiting entries due at `now` to the ready list, then starts the best ready entry
  /// when fewer than `limit` run (waking `started`); none otherwise.
  std::optional<PreviewEntry> take_history_preview(p2p::Instant now, std::uint32_t limit);
  /// A started preview ended: with `retry` it waits for its retry (or is ready at once when the
  /// arrival counter moved since it started), without it the id may be queued again.
  void finish_history_preview(PreviewEntry entry, bool retry, p2p::Instant now);
  /// A new arrival counter value sends every waiting entry to the ready list; false (nothing
  /// done) when the value is the one seen last.
  bool release_waiting_previews(std::uint64_t connection);
  /// When the dispatcher must look again with nothing to start: 2 s from now while ready
  /// previews are held back by the limit, the earliest retry instant, whichever comes first.
  std::optional<p2p::Instant> next_dispatch_look(p2p::Instant now) const;
  std::size_t ready_count() const;
  /// A copy of the previews ready to start, in list order.
  std::deque<PreviewEntry> ready() const;
  std::uint32_t running() const;
  /// The dispatcher's wake-up: a preview queued, finished or released.
  SingleWake& changed() { return changed_; }
  /// The activation worker's wake-up: a ready preview started.
  SingleWake& started() { return started_; }

 private:
  void release_due_locked(p2p::Instant now);

  mutable std::mutex mutex_;
  std::set<std::string> queued_;
  std::deque<PreviewEntry> ready_;
  std::vector<std::pair<p2p::Instant, PreviewEntry>> waiting_;
  std::uint32_t running_ = 0;
  std::uint64_t sequence_ = 0;
  std::uint64_t connection_ = 0;
  SingleWake changed_;
  SingleWake started_;
};

}  // namespace corvetail::app::pchat
