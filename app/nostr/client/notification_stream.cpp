/*
 * Passes notifications from pushing threads to one polling reader under a single mutex. The first
 * push that finds the queue full sets lost_, and from then on nothing more is queued. The reader
 * first drains what was queued before that.
 */
#include "app/nostr/client/notification_stream.hpp"

namespace corvetail::app::nostr {

bool NotificationStream::push(RelayNotification notification) {
  std::lock_guard lock(mutex_);
  if (closed_ || lost_) return false;
  if (queue_.size() >= capacity_) {
    lost_ = true;
  } else {
    queue_.push_back(std::move(notification));
  }
  reader_.wake();
  return !lost_;
}

void NotificationStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  reader_.wake();
}

p2p::Poll<Result<RelayNotification>> NotificationStream::poll_next(p2p::Context& cx) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    auto next = std::move(queue_.front());
    queue_.pop_front();
    return Result<RelayNotification>(std::move(next));
  }
  if (lost_) return Result<RelayNotification>(fail("notifications were lost: the reader fell behind"));
  if (closed_) return Result<RelayNotification>(fail("the notification stream is closed"));
  // Registered under the lock that push takes, so no notification can slip in between the empty
  // check and the registration without a wake.
  reader_.register_waker(cx);
  return p2p::pending;
}

p2p::BoxFuture<Result<RelayNotification>> next_of(std::shared_ptr<NotificationStream> stream) {
  return p2p::make_future<Result<RelayNotification>>(
      [stream = std::move(stream)](p2p::Context& cx) { return stream->poll_next(cx); });
}

}  // namespace corvetail::app::nostr
