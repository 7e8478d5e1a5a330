#pragma once
// The history exchange as the node runs it, built from what the swarm task already holds: its
// store, its own identity, the device check and the blocking pool for preparations.
#include <memory>

#include "app/swarm_task/history_exchange.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::swarm_task {

/// Needs the context's store. `own_peer` is this node's swarm id.
std::unique_ptr<HistoryExchange> node_history_exchange(const SwarmTaskContext& context, const p2p::PeerId& own_peer,
                                                       std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::app::swarm_task
