/*
 * Turns a counter of wake-ups into futures: a Wait is ready once the counter differs from the
 * number its subscription copied, and until then its task's waker sits in a shared map. A Wait
 * refers to its WakeAll by plain reference, so the WakeAll must outlive it.
 */
#include "app/runtime/wake_all.hpp"

#include <optional>
#include <vector>

namespace corvetail::app {

class WakeAll::Wait final : public p2p::Future<void> {
 public:
  Wait(WakeAll& progress, Subscription seen) : progress_(progress), seen_(seen) {}
  ~Wait() override {
    std::lock_guard lock(progress_.mutex_);
    if (id_) progress_.waiters_.erase(*id_);
  }
  p2p::Poll<void> poll(p2p::Context& cx) override {
    std::lock_guard lock(progress_.mutex_);
    if (progress_.wake_ups_ != seen_) return p2p::ready;
    if (!id_) id_ = progress_.next_waiter_++;
    // Polling again replaces the waker under the same id, so a Wait has at most one entry, with
    // its latest waker.
    progress_.waiters_.insert_or_assign(*id_, cx.waker());
    return p2p::pending;
  }

 private:
  WakeAll& progress_;
  Subscription seen_;
  std::optional<std::uint64_t> id_;
};

WakeAll::Subscription WakeAll::subscribe() const {
  std::lock_guard lock(mutex_);
  return wake_ups_;
}

void WakeAll::wake_all() {
  std::vector<p2p::Waker> woken;
  {
    std::lock_guard lock(mutex_);
    ++wake_ups_;
    for (auto& [id, waker] : waiters_) woken.push_back(std::move(waker));
    waiters_.clear();
  }
  // Called with the mutex released: a waker that polled or destroyed a Wait at once would lock it
  // again.
  for (const auto& waker : woken) waker.wake();
}

p2p::BoxFuture<void> WakeAll::woken(Subscription subscription) {
  return std::make_unique<Wait>(*this, subscription);
}

}  // namespace corvetail::app
