/*
 * Keeps a queue for order and a set for membership, changed together under one mutex so that both
 * hold the same ids.
 */
#include "app/state/group_activation_queue.hpp"

namespace corvetail::app {

bool ActivationQueue::queue_group_activation(const std::string& group_id, p2p::Instant now) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.insert(group_id).second) return false;
    order_.push_back(Queued{group_id, now});
  }
  group_queued_.notify();
  return true;
}

std::optional<p2p::Instant> ActivationQueue::next_activation_due() const {
  std::lock_guard lock(mutex_);
  if (order_.empty()) return std::nullopt;
  // Queued at second 10, a group is due at second 130.
  return order_.front().at + kActivationLongestWait;
}

std::optional<std::string> ActivationQueue::pop_group_activation() {
  std::lock_guard lock(mutex_);
  if (order_.empty()) return std::nullopt;
  std::string next = std::move(order_.front().group_id);
  order_.pop_front();
  // Without this erase, the id could never be queued again.
  waiting_.erase(next);
  return next;
}

std::size_t ActivationQueue::queued_groups() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace corvetail::app
