#pragma once
// The history previews waiting to be fetched: the chats (or groups) whose first window of
// history is wanted before they are opened. Each id is queued once until its preview settles;
// the dispatcher that drains the ready list is woken through `changed`.
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "app/runtime/single_wake.hpp"

namespace corvetail::app::pchat {

struct PreviewEntry {
  std::string id;
  std::int64_t cursor = 0;  // the read mark of the id, seconds
  std::uint64_t sequence = 0;
  std::uint32_t attempts = 0;
  bool operator==(const PreviewEntry&) const = default;
};

class HistPreviewQueue {
 public:
  /// Queues the id with its cursor unless it is queued already; true when newly queued (and the
  /// dispatcher was woken).
  bool queue_history_preview(const std::string& id, std::int64_t cursor);
  /// A copy of the previews ready to start, oldest first.
  std::deque<PreviewEntry> ready() const;
  /// The dispatcher's wake-up: rung once for every newly queued preview.
  SingleWake& changed() { return changed_; }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> queued_;
  std::deque<PreviewEntry> ready_;
  std::uint64_t sequence_ = 0;
  SingleWake changed_;
};

}  // namespace corvetail::app::pchat
