#pragma once
// The feed of "group-sync-state" events: each time the group sync tracker changes, or one of
// its groups falls due (turns "unreachable" with nobody left to ask), the groups whose visible
// state moved are sent to the interface, one event per group. The task keeps nothing between
// passes; what is due, and when, is the tracker's. Started once by the start-up, runs for ever.
//
//   p2p::spawn(io, p2p::boxed(run_group_sync_events(timers, state.group_sync_tracker, emit)));
#include <memory>

#include "app/program/launch_args.hpp"
#include "app/state/shared_sync_tracker.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr std::string_view kGroupSyncStateEvent = "group-sync-state";

/// The groups due now with their payloads and the next due time, read under one hold of the
/// tracker's lock.
DueGroupStates take_due_group_states(SharedSyncTracker& tracker, const p2p::TimerSource& timers);

/// One pass after another: take what is due, emit it (outside the lock), then wait for a change
/// of the tracker or for the next due time, whichever comes first.
p2p::Task<void> run_group_sync_events(std::shared_ptr<p2p::TimerSource> timers,
                                      std::shared_ptr<SharedSyncTracker> tracker, EmitEvent emit);

}  // namespace corvetail::app
