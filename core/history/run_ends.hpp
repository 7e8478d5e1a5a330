#pragma once
// RunEnds: how the history backfill runs ended, for those who started one elsewhere and wait
// for its outcome (a private chat's preview job starts its run on the network task). Each end
// is numbered; a waiter takes the number before it asks for its run, and its wait is ready
// with the first end of that group numbered after it. Only the last end of each group is kept.
// One mutex, held for one lookup or update; waiters are woken after it is released.
//
//   const auto mark = ends.mark();
//   … start the run …
//   auto ended = ends.wait_end(group_id, mark);
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/history/backfill_driver.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

class RunEnds {
 public:
  /// A run of the group ended with `outcome`.
  void record(const std::string& group_id, BackfillOutcome outcome);
  /// The number of the last end recorded.
  std::uint64_t mark() const;
  /// Ready with the outcome of the group's first end numbered after `after`; the board must
  /// outlive the wait.
  p2p::BoxFuture<BackfillOutcome> wait_end(std::string group_id, std::uint64_t after);

 private:
  struct End {
    std::uint64_t number = 0;
    BackfillOutcome outcome = BackfillOutcome::Done;
  };
  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::map<std::string, End> ends_;
  std::vector<p2p::Waker> waiters_;
};

}  // namespace corvetail::core
