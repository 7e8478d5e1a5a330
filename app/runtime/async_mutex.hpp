#pragma once
// AsyncMutex: a lock that tasks wait for without holding a thread, for work that spans waits
// (a whole pass over the network). Waiters get it in the order they asked; a waiter dropped
// before it got the lock leaves the queue, and one dropped just after it was handed the lock
// hands it on. The mutex must outlive its guards and waits.
//
//   auto locking = mutex.lock();
//   auto guard = co_await std::move(locking);   // released when `guard` goes
#include <deque>
#include <memory>
#include <mutex>

#include "p2p/core/future.hpp"

namespace corvetail::app {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  p2p::BoxFuture<Guard> lock();
  /// Whether someone holds it now.
  bool held() const;

 private:
  struct Waiter {
    bool granted = false;
    std::optional<p2p::Waker> waker;
  };
  class Lock;

  void unlock();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace corvetail::app
