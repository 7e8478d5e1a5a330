#pragma once
// The queue between the relay pool's service thread and the one reader of its notifications.
// It is bounded: when the reader falls so far behind that it is full, the next notification is
// lost, and from then on the reader is told so (after what is queued) instead of being handed a
// stream with a hole in it. Safe across threads.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "app/nostr/client/nostr_client.hpp"
#include "p2p/core/waker.hpp"

namespace corvetail::app::nostr {

class NotificationStream {
 public:
  explicit NotificationStream(std::size_t capacity) : capacity_(capacity) {}

  /// False when the notification was lost (the queue was full, or it is closed).
  bool push(RelayNotification notification);
  /// After the last notification: the reader gets what is queued, then a failure.
  void close();
  /// The next notification; ready with a failure once closed and drained, or once a
  /// notification was lost and the queue drained.
  p2p::Poll<Result<RelayNotification>> poll_next(p2p::Context& cx);

 private:
  std::mutex mutex_;
  std::size_t capacity_;
  std::deque<RelayNotification> queue_;
  bool lost_ = false;
  bool closed_ = false;
  p2p::WakerSlot reader_;
};

/// A future of the stream's next notification.
p2p::BoxFuture<Result<RelayNotification>> next_of(std::shared_ptr<NotificationStream> stream);

}  // namespace corvetail::app::nostr
