#pragma once
// The writer connection's mutex. Besides the plain lock it lets one thread in ahead of those
// still to come: with a plain mutex, a writer that locks again right after unlocking can win
// over a thread already waiting again and again, for as long as its writes go on.
#include <atomic>
#include <mutex>

namespace corvetail::core {

class WriterMutex {
 public:
  void lock() {
    while (ahead_.load(std::memory_order_acquire)) ahead_.wait(true, std::memory_order_acquire);
    mutex_.lock();
  }
  bool try_lock() { return !ahead_.load(std::memory_order_acquire) && mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  /// Locks before every thread not yet waiting; one thread at a time. Release with unlock_ahead.
  void lock_ahead() {
    ahead_.store(true, std::memory_order_release);
    mutex_.lock();
  }
  void unlock_ahead() {
    mutex_.unlock();
    ahead_.store(false, std::memory_order_release);
    ahead_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ahead_{false};
};

}  // namespace corvetail::core
