/*
 * Passes one lock between tasks through a queue of shared waiters, all guarded by a short-held
 * std::mutex. A release grants the first waiter while `held_` stays true, so with B and C queued a
 * newcomer polling after B's grant still lines up behind C. If B is dropped before polling again,
 * its destructor releases once more and C is granted.
 */
#include "app/runtime/async_mutex.hpp"

#include <algorithm>

namespace corvetail::app {

class AsyncMutex::Lock final : public p2p::Future<Guard> {
 public:
  explicit Lock(AsyncMutex& mutex) : mutex_(mutex) {}
  ~Lock() override {
    if (!waiter_) return;
    bool hand_on = false;
    {
      std::lock_guard lock(mutex_.mutex_);
      hand_on = waiter_->granted;
      // Finds nothing for a granted waiter, which `unlock` already took out of the queue.
      std::erase(mutex_.waiters_, waiter_);
    }
    // Handed the lock but gone before taking it: the next waiter gets it.
    if (hand_on) mutex_.unlock();
  }

  p2p::Poll<Guard> poll(p2p::Context& cx) override {
    std::lock_guard lock(mutex_.mutex_);
    if (!waiter_) {
      if (!mutex_.held_) {
        mutex_.held_ = true;
        return Guard(&mutex_);
      }
      waiter_ = std::make_shared<Waiter>();
      mutex_.waiters_.push_back(waiter_);
    }
    if (waiter_->granted) {
      // Ownership moves to the guard; a waiter kept here would make the destructor release the
      // lock a second time.
      waiter_.reset();
      return Guard(&mutex_);
    }
    waiter_->waker = cx.waker();
    return p2p::pending;
  }

 private:
  AsyncMutex& mutex_;
  std::shared_ptr<Waiter> waiter_;
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (mutex_) mutex_->unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (mutex_) mutex_->unlock();
}

p2p::BoxFuture<AsyncMutex::Guard> AsyncMutex::lock() { return std::make_unique<Lock>(*this); }

bool AsyncMutex::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void AsyncMutex::unlock() {
  std::optional<p2p::Waker> woken;
  {
    std::lock_guard lock(mutex_);
    // The lock passes straight to the first waiter, so nobody can slip in between.
    const auto next = std::find_if(waiters_.begin(), waiters_.end(), [](const auto& waiter) { return !waiter->granted; });
    if (next == waiters_.end()) {
      held_ = false;
      return;
    }
    (*next)->granted = true;
    woken.swap((*next)->waker);
    waiters_.erase(next);
  }
  // Woken after the mutex is released, since the woken task's poll takes it again.
  if (woken) woken->wake();
}

}  // namespace corvetail::app
