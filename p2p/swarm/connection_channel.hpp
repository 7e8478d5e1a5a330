#pragma once
// The bounded channel between a pool and its connection tasks. Unlike a plain bounded queue,
// every sender owns one slot beyond the shared buffer: a sender that is not parked can always
// place one message, and a sender that placed a message while the channel held more than the
// buffer is parked until the receiver takes messages. So a fresh clone of a sender always has
// room for one message (the pool's close request relies on this), and a channel of buffer 0
// lets each of its senders place exactly one message without waiting.
//
//   auto [tx, rx] = connection_channel<Command>(32);
//   tx.try_send(command);                        // Full (parked) or Closed hand it back
//   if (tx.poll_ready(cx).is_pending()) ...      // woken when unparked
//   Poll<std::optional<Command>> got = rx.poll_recv(cx);   // nullopt: every sender gone
// Safe across threads.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <tl/expected.hpp>
#include <utility>

#include "p2p/core/channel.hpp"
#include "p2p/core/poll.hpp"
#include "p2p/core/waker.hpp"

namespace corvetail::p2p {

namespace connection_channel_detail {
struct SenderSlot {
  bool parked = false;
  WakerSlot waker;
};

template <class T>
struct Shared {
  explicit Shared(std::size_t buffer) : buffer(buffer) {}
  std::mutex mutex;
  std::size_t buffer;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_closed = false;
  WakerSlot receiver;
  std::deque<std::shared_ptr<SenderSlot>> parked;

  void unpark_one() {
    while (!parked.empty()) {
      auto slot = std::move(parked.front());
      parked.pop_front();
      if (!slot->parked) continue;
      slot->parked = false;
      slot->waker.wake();
      return;
    }
  }
  void unpark_all() {
    for (auto& slot : parked) {
      slot->parked = false;
      slot->waker.wake();
    }
    parked.clear();
  }
};
}  // namespace connection_channel_detail

/// Whether a sender may place a message now.
enum class SendReadiness { Room, Full, Closed };

template <class T>
class SlotSender {
 public:
  explicit SlotSender(std::shared_ptr<connection_channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)), slot_(std::make_shared<connection_channel_detail::SenderSlot>()) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  /// A clone has a slot of its own, unused.
  SlotSender(const SlotSender& other) : SlotSender(other.shared_) {}
  SlotSender(SlotSender&&) noexcept = default;
  SlotSender& operator=(SlotSender&& other) noexcept {
    release();
    shared_ = std::move(other.shared_);
    slot_ = std::move(other.slot_);
    return *this;
  }
  ~SlotSender() { release(); }

  tl::expected<void, SendError<T>> try_send(T value) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_closed) return tl::unexpected(SendError<T>{SendError<T>::Kind::Closed, std::move(value)});
    if (slot_->parked) return tl::unexpected(SendError<T>{SendError<T>::Kind::Full, std::move(value)});
    shared_->items.push_back(std::move(value));
    if (shared_->items.size() > shared_->buffer) {
      slot_->parked = true;
      shared_->parked.push_back(slot_);
    }
    shared_->receiver.wake();
    return {};
  }

  /// Room, Closed, or pending (Full) after registering the waker to be woken when unparked.
  Poll<SendReadiness> poll_ready(Context& cx) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_closed) return SendReadiness::Closed;
    if (!slot_->parked) return SendReadiness::Room;
    slot_->waker.register_waker(cx);
    return pending;
  }

  bool is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_closed;
  }

 private:
  void release() {
    if (!shared_) return;
    // Moved out first: the last owner frees the state only after its mutex is let go.
    auto shared = std::move(shared_);
    std::lock_guard lock(shared->mutex);
    if (--shared->senders == 0) shared->receiver.wake();
  }
  std::shared_ptr<connection_channel_detail::Shared<T>> shared_;
  std::shared_ptr<connection_channel_detail::SenderSlot> slot_;
};

template <class T>
class SlotReceiver {
 public:
  explicit SlotReceiver(std::shared_ptr<connection_channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  SlotReceiver(SlotReceiver&&) noexcept = default;
  SlotReceiver& operator=(SlotReceiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~SlotReceiver() { close(); }

  /// The next message; nullopt once nothing is left and every sender is gone or it was closed.
  Poll<std::optional<T>> poll_recv(Context& cx) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->items.empty()) {
      std::optional<T> value(std::move(shared_->items.front()));
      shared_->items.pop_front();
      shared_->unpark_one();
      return value;
    }
    if (shared_->senders == 0 || shared_->receiver_closed) return std::optional<T>();
    shared_->receiver.register_waker(cx);
    return pending;
  }

  /// Refuses every later send; messages already queued can still be received.
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_closed = true;
    shared_->unpark_all();
  }

 private:
  std::shared_ptr<connection_channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<SlotSender<T>, SlotReceiver<T>> connection_channel(std::size_t buffer) {
  auto shared = std::make_shared<connection_channel_detail::Shared<T>>(buffer);
  return {SlotSender<T>(shared), SlotReceiver<T>(shared)};
}

}  // namespace corvetail::p2p
