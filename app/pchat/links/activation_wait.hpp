#pragma once
// The wait of the group activation worker between its passes, over three sources: the queue's
// wake-up (a group queued), a second wake-up the worker hands in (a history preview started)
// and an optional deadline (the oldest group may wait no longer). Each poll tries the sources
// from a random start, so that when two are ready at once none of them is always the one
// reported. A fresh wait, all three armed, serves each pass.
//
//   auto waiting = activation_wait(queue.group_queued(), previews.started(), timers, due);
//   const ActivationWake woke = co_await std::move(waiting);
#include <cstdint>
#include <memory>
#include <optional>

#include "app/runtime/single_wake.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

enum class ActivationWake : std::uint8_t { Queue = 0, Second = 1, Deadline = 2 };

/// Ready with the source that fired; both wake-ups must outlive the wait. Without a deadline
/// its source never fires.
p2p::BoxFuture<ActivationWake> activation_wait(SingleWake& queue, SingleWake& second,
                                               std::shared_ptr<p2p::TimerSource> timers,
                                               std::optional<p2p::Instant> deadline);

}  // namespace corvetail::app::pchat
