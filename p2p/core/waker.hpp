#pragma once
// Waker, Context and WakerSlot: how a pending state machine gets polled again.
//
// A task polls its state machine with a Context that carries the task's Waker. Whatever answers
// pending (a stream, a queue, a timer) keeps a copy of `cx.waker()` and calls `wake()` once the
// thing waited for has changed; the executor then polls the task again (spawn.hpp). Waking is
// cheap, idempotent and allowed from any thread; a default Waker wakes nothing.
//
// WakerSlot is the usual place where a resource keeps the one waker of whoever waits on it:
//   slot.register_waker(cx);  return pending;        // in the poll that must wait
//   slot.wake();                                     // where the resource becomes ready
// A slot is not synchronised; a resource shared between threads guards it with its own mutex.
#include <memory>
#include <optional>
#include <utility>

namespace corvetail::p2p {

/// What a Waker wakes: a task's scheduling hook, a test counter, ...
class WakeTarget {
 public:
  virtual ~WakeTarget() = default;
  virtual void wake() = 0;
};

class Waker {
 public:
  Waker() = default;
  explicit Waker(std::shared_ptr<WakeTarget> target) : target_(std::move(target)) {}

  void wake() const {
    if (target_) target_->wake();
  }
  /// True when both wake the same task (lets a slot skip replacing an equal waker).
  bool will_wake(const Waker& other) const { return target_ == other.target_; }

 private:
  std::shared_ptr<WakeTarget> target_;
};

/// The task context handed to every poll; it only carries the task's waker.
class Context {
 public:
  explicit Context(Waker waker) : waker_(std::move(waker)) {}
  const Waker& waker() const { return waker_; }

 private:
  Waker waker_;
};

class WakerSlot {
 public:
  void register_waker(const Context& cx) {
    if (!waker_ || !waker_->will_wake(cx.waker())) waker_ = cx.waker();
  }
  /// Wakes and forgets the registered waker, if any.
  void wake() {
    if (!waker_) return;
    Waker taken = std::move(*waker_);
    waker_.reset();
    taken.wake();
  }

 private:
  std::optional<Waker> waker_;
};

}  // namespace corvetail::p2p
