#pragma once
// A minute after the network starts, a node that no reachability probe has answered is taken
// to be behind a closed NAT; a probe result that comes later overwrites the verdict.
#include <memory>

#include "app/program/launch_args.hpp"
#include "app/state/network/connection_status.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr const char* kNatClosed = "Peer cerrado (NAT)";

/// One run: waits 60 s; when the NAT text of the connection status is still unknown, sets it
/// to closed, logs it and emits `network-status` (payload null) after releasing the lock.
p2p::Task<void> reachability_verdict_task(std::shared_ptr<p2p::TimerSource> timers,
                                          swarm_task::ConnectionStatusPtr status, EmitEvent emit);

}  // namespace corvetail::app
