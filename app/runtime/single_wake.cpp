/*
 * Pairs a kept flag with the waiting loop's waker under one mutex, so a notification falls either
 * before the poll's check, which sees the flag, or after the waker is stored, which wakes it.
 */
#include "app/runtime/single_wake.hpp"

namespace corvetail::app {

class SingleWake::Wait final : public p2p::Future<void> {
 public:
  explicit Wait(SingleWake& wake) : wake_(wake) {}
  ~Wait() override {
    std::lock_guard lock(wake_.mutex_);
    wake_.waiter_.reset();
  }
  p2p::Poll<void> poll(p2p::Context& cx) override {
    std::lock_guard lock(wake_.mutex_);
    if (wake_.kept_) {
      wake_.kept_ = false;
      wake_.waiter_.reset();
      return p2p::ready;
    }
    wake_.waiter_ = cx.waker();
    return p2p::pending;
  }

 private:
  SingleWake& wake_;
};

void SingleWake::notify() {
  std::optional<p2p::Waker> woken;
  {
    std::lock_guard lock(mutex_);
    kept_ = true;
    woken.swap(waiter_);
  }
  // Woken outside the lock, because the woken task's poll takes the same mutex.
  if (woken) woken->wake();
}

p2p::BoxFuture<void> SingleWake::wait() { return std::make_unique<Wait>(*this); }

}  // namespace corvetail::app
