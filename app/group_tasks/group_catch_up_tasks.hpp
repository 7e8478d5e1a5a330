#pragma once
// Background requests that keep a group's history complete from the Nerve nodes:
//  - on a peer arrival in the open group, each recheck ticket waits its delay and, while still
//    current, asks every known Nerve node for the history after the watermark;
//  - a plain history request asks every known Nerve node for what follows a given time;
//  - a members' request has the network task ask every connected peer known to hold the group
//    (app/swarm_task/members/member_history.hpp), from the newest second held on.
// The answers go to the history saver; the tasks answer nobody. The Nerve set is copied before
// any send, and every send waits for room in the command queue.
//
//   spawn_catch_up_on_peer_arrival(state, ticket);   // started where the state's groups launch tasks
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// The current Unix time in seconds (tests hand in their own).
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_seconds();

p2p::Task<void> catch_up_on_peer_arrival(AppState state, core::RecheckTicket ticket, UnixClock now);

/// `label` names the caller in the log line ("Switch-into", "Nerve fallback").
p2p::Task<void> request_history_from_nerves(AppState state, std::string group_id, std::int64_t after_ts,
                                            p2p::Duration delay, std::string label);

/// Queues the request that asks the group's connected holders, waiting for room.
p2p::Task<void> request_history_from_members(AppState state, std::string group_id, std::int64_t after_ts,
                                             std::vector<p2p::PeerId> members);

void spawn_catch_up_on_peer_arrival(const AppState& state, core::RecheckTicket ticket);
/// `members`: those the group's own rows prove, asked whether or not they were seen here.
void spawn_member_history_request(const AppState& state, std::string group_id, std::int64_t after_ts,
                                  std::vector<p2p::PeerId> members);
void spawn_nerve_history_request(const AppState& state, std::string group_id, std::int64_t after_ts,
                                 p2p::Duration delay, std::string label);

}  // namespace corvetail::app
