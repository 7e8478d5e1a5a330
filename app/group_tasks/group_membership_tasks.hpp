#pragma once
// The node's membership of its groups in the distributed hash table: announced once shortly
// after the network starts, then every cycle of the member count, which also looks up each
// group's members and keeps how many people they are (group_member_count.hpp).
//
//   spawn(io, boxed(membership_announce_task(timers, store, state.swarm_tx)));
//   spawn(io, boxed(member_count_task(state, store, state.member_count_cache, count_members, emit)));
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/group_tasks/group_member_count.hpp"
#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// Group id -> (members, when they were counted), shared with the member-count command.
/// Entries are replaced, never removed here.
using MemberCounts = MemberCountCache;

/// One run: after 35 s announces every group, 2 s apart (after the last one too), between two
/// log lines; with no group (or an unreadable store) it ends silently.
p2p::Task<void> membership_announce_task(std::shared_ptr<p2p::TimerSource> timers, core::SqliteStorePtr store,
                                         SwarmCommandSender commands);

/// For ever: after 50 s, and then 300 s after each cycle, looks up and counts every group's
/// members (200 ms apart), emits `group-members-updated` (null) and announces every group
/// again (2 s apart). A cycle without groups is only the wait.
p2p::Task<void> member_count_task(AppState state, core::SqliteStorePtr store, std::shared_ptr<MemberCounts> counts,
                                  FindPeople find_people, EmitEvent emit);

}  // namespace corvetail::app
