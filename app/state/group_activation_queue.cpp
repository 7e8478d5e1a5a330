#include "app/state/group_activation_queue.hpp"

namespace corvetail::app {

ActivationQueue::Pushed ActivationQueue::push(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  if (!waiting_.insert(group_id).second) return {};
  order_.push_back(group_id);
  const bool start = !draining_;
  draining_ = true;
  return {true, start};
}

std::optional<std::string> ActivationQueue::take() {
  std::lock_guard lock(mutex_);
  if (order_.empty()) {
    draining_ = false;
    return std::nullopt;
  }
  std::string next = std::move(order_.front());
  order_.pop_front();
  waiting_.erase(next);
  return next;
}

}  // namespace corvetail::app
