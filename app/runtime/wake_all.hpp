#pragma once
// WakeAll: a wake-up of every task waiting at that moment, for tasks that look at some shared
// state and wait for it to change (a piece rebuilt, the last waiter of a piece gone).
// A subscription is a point in the sequence of wake-ups: waiting on it is ready at once when a
// wake-up came after it was taken, so one between a look at the state and the wait is never
// lost; nothing is kept for subscriptions taken later. Any thread.
//
//   auto seen = notify.subscribe();
//   if (!changed()) co_await notify.woken(seen);
#include <cstdint>
#include <map>
#include <mutex>

#include "p2p/core/future.hpp"

namespace corvetail::app {

class WakeAll {
 public:
  using Subscription = std::uint64_t;

  Subscription subscribe() const;
  void wake_all();
  /// Ready once a wake-up came after `subscription` was taken.
  p2p::BoxFuture<void> woken(Subscription subscription);

 private:
  class Wait;
  mutable std::mutex mutex_;
  std::uint64_t wake_ups_ = 0;
  std::uint64_t next_waiter_ = 0;
  std::map<std::uint64_t, p2p::Waker> waiters_;
};

}  // namespace corvetail::app
