#pragma once
// Bounded (and unbounded) multi-producer, single-consumer queues, polled.
//
//   auto [tx, rx] = channel<Command>(32);
//   tx.try_send(command);                 // Full or Closed hand the value back
//   if (tx.poll_ready(cx).is_pending()) return pending;   // woken when room appears
//   Poll<std::optional<Command>> next = rx.poll_recv(cx); // nullopt: every sender is gone
// Senders are copied freely; the queue closes for senders when the receiver is dropped or
// closed, and ends for the receiver once every sender is gone and nothing is left. Safe
// across threads. `poll_ready` is a hint: with several senders a `try_send` after it can
// still meet a full queue, and then waits again.
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "p2p/core/poll.hpp"
#include "p2p/core/waker.hpp"

namespace corvetail::p2p {

namespace channel_detail {
template <class T>
struct Shared {
  explicit Shared(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_closed = false;
  WakerSlot receiver;
  std::vector<Waker> waiting_senders;

  void wake_senders() {
    auto waiting = std::move(waiting_senders);
    waiting_senders.clear();
    for (auto& waker : waiting) waker.wake();
  }
};
}  // namespace channel_detail

template <class T>
struct SendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  /// Queues the value when there is room; otherwise hands it back with the reason.
  tl::expected<void, SendError<T>> try_send(T value) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_closed) return tl::unexpected(SendError<T>{SendError<T>::Kind::Closed, std::move(value)});
    if (shared_->items.size() >= shared_->capacity) {
      return tl::unexpected(SendError<T>{SendError<T>::Kind::Full, std::move(value)});
    }
    shared_->items.push_back(std::move(value));
    shared_->receiver.wake();
    return {};
  }

  /// Ready(true) when there is room, Ready(false) when the receiver is gone; else pending.
  Poll<bool> poll_ready(Context& cx) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_closed) return false;
    if (shared_->items.size() < shared_->capacity) return true;
    shared_->waiting_senders.push_back(cx.waker());
    return pending;
  }

 private:
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->receiver.wake();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() { close(); }

  /// The next value; nullopt once the queue is empty and every sender is gone (or it was closed).
  Poll<std::optional<T>> poll_recv(Context& cx) {
    std::lock_guard lock(shared_->mutex);
    if (auto value = pop_locked()) return std::optional<T>(std::move(value));
    if (shared_->senders == 0 || shared_->receiver_closed) return std::optional<T>();
    shared_->receiver.register_waker(cx);
    return pending;
  }

  /// The next value if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return pop_locked();
  }

  /// Refuses further sends; queued values can still be received.
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_closed = true;
    shared_->wake_senders();
  }

 private:
  std::optional<T> pop_locked() {
    if (shared_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(shared_->items.front()));
    shared_->items.pop_front();
    shared_->wake_senders();
    return value;
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace corvetail::p2p
