#include "core/node/dial_notifier.hpp"

#include <algorithm>

namespace corvetail::core {

std::uint64_t DialNotifier::notify_network_change() {
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  std::vector<p2p::Waker> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(wakers_);
  }
  // Woken outside the lock: a woken task may register again at once.
  for (const auto& waker : taken) waker.wake();
  return generation;
}

void DialNotifier::register_dial_waker(const p2p::Waker& waker) {
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(wakers_.begin(), wakers_.end(),
                                 [&](const p2p::Waker& registered) { return registered.will_wake(waker); });
  if (!known) wakers_.push_back(waker);
}

std::shared_ptr<DialNotifier> dial_notifier() {
  // Leaked on purpose: tasks may still hold it while statics are torn down at exit.
  static auto* const shared = new std::shared_ptr<DialNotifier>(std::make_shared<DialNotifier>());
  return *shared;
}

}  // namespace corvetail::core
