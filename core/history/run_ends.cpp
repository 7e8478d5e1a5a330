/*
 * Keeps the latest numbered end of each group's run and lets futures wait for one newer than a
 * number they hold. An end recorded between `mark` and the first poll is found in the map, so it
 * is not missed.
 */
#include "core/history/run_ends.hpp"

#include <algorithm>

namespace corvetail::core {

void RunEnds::record(const std::string& group_id, BackfillOutcome outcome) {
  std::vector<p2p::Waker> woken;
  {
    std::lock_guard lock(mutex_);
    ends_.insert_or_assign(group_id, End{++last_, outcome});
    woken.swap(waiters_);
  }
  // This wakes waiters of other groups too; they find no newer end of their own and register
  // again.
  for (const auto& waker : woken) waker.wake();
}

std::uint64_t RunEnds::mark() const {
  std::lock_guard lock(mutex_);
  return last_;
}

p2p::BoxFuture<BackfillOutcome> RunEnds::wait_end(std::string group_id, std::uint64_t after) {
  return p2p::make_future<BackfillOutcome>(
      [this, group_id = std::move(group_id), after](p2p::Context& cx) -> p2p::Poll<BackfillOutcome> {
        std::lock_guard lock(mutex_);
        if (auto end = ends_.find(group_id); end != ends_.end() && end->second.number > after) {
          return end->second.outcome;
        }
        const bool known = std::any_of(waiters_.begin(), waiters_.end(),
                                       [&](const p2p::Waker& held) { return held.will_wake(cx.waker()); });
        if (!known) waiters_.push_back(cx.waker());
        return p2p::pending;
      });
}

}  // namespace corvetail::core
