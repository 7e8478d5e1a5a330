/*
 * Passes items from many producers to one consumer through a future: `offer` and `close` change
 * the state under the queue's mutex and wake the consumer, whose `Next` looks at the state again
 * when polled.
 */
#include "app/state/media/thumb_fallback_queue.hpp"

namespace corvetail::app::swarm_task {

class ThumbFallbackQueue::Next final : public p2p::Future<std::optional<ThumbFallbackItem>> {
 public:
  explicit Next(ThumbFallbackQueue& queue) : queue_(queue) {}
  p2p::Poll<std::optional<ThumbFallbackItem>> poll(p2p::Context& cx) override {
    std::lock_guard lock(queue_.mutex_);
    // Items come before the closed flag, so what was queued before `close` is still delivered.
    if (!queue_.items_.empty()) {
      auto item = std::move(queue_.items_.front());
      queue_.items_.pop_front();
      return std::optional<ThumbFallbackItem>(std::move(item));
    }
    if (queue_.closed_) return std::optional<ThumbFallbackItem>();
    // Registered with the lock still held, so an offer or a close cannot fall between the checks
    // and the registration.
    queue_.consumer_.register_waker(cx);
    return p2p::pending;
  }

 private:
  // A plain reference: the queue must outlive each future that `next` returns.
  ThumbFallbackQueue& queue_;
};

bool ThumbFallbackQueue::offer(ThumbFallbackItem item) {
  std::lock_guard lock(mutex_);
  if (closed_ || items_.size() >= capacity_) return false;
  items_.push_back(std::move(item));
  consumer_.wake();
  return true;
}

p2p::BoxFuture<std::optional<ThumbFallbackItem>> ThumbFallbackQueue::next() { return std::make_unique<Next>(*this); }

void ThumbFallbackQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  consumer_.wake();
}

std::size_t ThumbFallbackQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace corvetail::app::swarm_task
