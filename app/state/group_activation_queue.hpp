#pragma once
// The groups waiting for activation (their directory entry and archive registration), each at
// most once, in the order they were queued and with the instant each was queued. The private
// chat's activation worker takes them one at a time; a group waits behind ready history
// previews for at most `kActivationLongestWait` counted from its queuing.
//
// One mutex, held for the list work only; the worker's wake-up is rung after it is released.
// An id popped may be queued again at once, also while its activation runs.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/runtime/single_wake.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr p2p::Duration kActivationLongestWait = std::chrono::seconds(120);

class ActivationQueue {
 public:
  /// True when newly queued (and the worker woken); an id already waiting changes nothing.
  bool queue_group_activation(const std::string& group_id, p2p::Instant now);
  /// The instant after which the oldest queued group no longer waits behind previews; none
  /// when no group is queued.
  std::optional<p2p::Instant> next_activation_due() const;
  /// The oldest queued group, taken out of the queue.
  std::optional<std::string> pop_group_activation();
  std::size_t queued_groups() const;
  /// Rung for every newly queued group; the activation worker is its one waiter.
  SingleWake& group_queued() { return group_queued_; }

 private:
  struct Queued {
    std::string group_id;
    p2p::Instant at;
  };
  mutable std::mutex mutex_;
  std::deque<Queued> order_;
  std::set<std::string> waiting_;
  SingleWake group_queued_;
};

}  // namespace corvetail::app
