#pragma once
// One-shot replies: one value from one sender to one receiver, for request/answer pairs.
//
//   auto [reply, answer] = oneshot<Status>();
//   reply.send(status);                        // false when the receiver is already gone
//   Poll<std::optional<Status>> got = answer.poll(cx);   // nullopt: sender dropped unanswered
// The receiver is a Future, so it can be boxed, spawned around or awaited by an adapter.
// Safe across threads.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "p2p/core/future.hpp"

namespace corvetail::p2p {

namespace oneshot_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_gone = false;
  WakerSlot receiver;
};
}  // namespace oneshot_detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<oneshot_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    finish();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~OneshotSender() { finish(); }

  /// Delivers the value; false (value dropped) when the receiver is gone or it was sent before.
  bool send(T value) {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_gone || shared_->sender_done) return false;
    shared_->value.emplace(std::move(value));
    shared_->sender_done = true;
    shared_->receiver.wake();
    return true;
  }

  bool is_canceled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_gone;
  }

 private:
  void finish() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->sender_done = true;
    shared_->receiver.wake();
  }
  std::shared_ptr<oneshot_detail::Shared<T>> shared_;
};

template <class T>
class OneshotReceiver final : public Future<std::optional<T>> {
 public:
  explicit OneshotReceiver(std::shared_ptr<oneshot_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() override {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
  }

  /// The value; nullopt when the sender was dropped without sending.
  Poll<std::optional<T>> poll(Context& cx) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->value) {
      std::optional<T> value = std::move(shared_->value);
      shared_->value.reset();
      return value;
    }
    if (shared_->sender_done) return std::optional<T>();
    shared_->receiver.register_waker(cx);
    return pending;
  }

 private:
  std::shared_ptr<oneshot_detail::Shared<T>> shared_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto shared = std::make_shared<oneshot_detail::Shared<T>>();
  return {OneshotSender<T>(shared), OneshotReceiver<T>(shared)};
}

}  // namespace corvetail::p2p
