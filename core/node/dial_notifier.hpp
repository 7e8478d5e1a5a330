#pragma once
// The process-wide network generation: a counter that moves on each time the machine's
// network changes, and the tasks waiting to hear of it. The census advances it; the dial
// budget, the store clients and a few retry loops read it to notice a change since they
// last tried.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "p2p/core/waker.hpp"

namespace corvetail::core {

class DialNotifier {
 public:
  std::uint64_t current_generation() const { return generation_.load(); }

  /// Moves to the next generation and wakes every registered waker once; they must
  /// register again to hear of the change after. Returns the new generation.
  std::uint64_t notify_network_change();

  /// Wakes the waker's task at the next change only. A task already registered is not
  /// added twice.
  void register_dial_waker(const p2p::Waker& waker);

 private:
  std::mutex mutex_;
  std::vector<p2p::Waker> wakers_;
  std::atomic<std::uint64_t> generation_{0};
};

/// The notifier of this process, made on first use and kept until the process ends.
std::shared_ptr<DialNotifier> dial_notifier();

}  // namespace corvetail::core
