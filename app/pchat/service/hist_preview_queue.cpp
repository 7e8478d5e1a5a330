#include "app/pchat/service/hist_preview_queue.hpp"

namespace corvetail::app::pchat {

bool HistPreviewQueue::queue_history_preview(const std::string& id, std::int64_t cursor) {
  {
    std::lock_guard lock(mutex_);
    if (!queued_.insert(id).second) return false;
    ready_.push_back(PreviewEntry{id, cursor, ++sequence_, 0});
  }
  // Woken outside the lock: the dispatcher takes the same lock as it wakes.
  changed_.notify();
  return true;
}

std::deque<PreviewEntry> HistPreviewQueue::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

}  // namespace corvetail::app::pchat
