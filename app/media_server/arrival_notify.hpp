#pragma once
// The data-arrival notifier: writers of media data announce that something may have changed,
// and every request of the media server that waits for data re-checks its own condition.
// Announcements from chunk writers come thousands of times a second; `signal_data_arrival`
// folds a burst of them into one wake-up 10 ms later. A wake-up with nobody waiting is lost;
// a waiter sees only the wake-ups after it registered.
//
//   signal_data_arrival();        // after writing a chunk (any thread, never blocks)
//   wake_arrival_waiters_now();   // after a whole object is in place
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvetail::app {

void signal_data_arrival();
void wake_arrival_waiters_now();

class ArrivalNotify {
 public:
  using Wake = std::function<void()>;

  /// The one process-wide notifier, made on first use and never destroyed.
  static ArrivalNotify& instance();

  /// Coalesced: on a thread that runs an application runtime, one wake-up 10 ms after the
  /// first announcement of a cycle; elsewhere at once.
  void signal();
  /// Wakes every current waiter; a pending coalesced wake-up still comes.
  void wake_now();
  /// `wake` is called once, at the first wake-up after this call, unless removed before.
  std::uint64_t add_waiter(Wake wake);
  void remove_waiter(std::uint64_t id);
  bool pending() const { return pending_.load(); }

 private:
  ArrivalNotify() = default;
  /// Clears `pending` before waking, so an announcement made during the wake starts a cycle.
  void release_pending();

  std::mutex mutex_;
  std::map<std::uint64_t, Wake> waiters_;
  std::uint64_t next_id_ = 0;
  std::atomic<bool> pending_{false};
};

}  // namespace corvetail::app
