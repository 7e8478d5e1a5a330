#pragma once
// The history exchange and its saver as the node runs them, built from what the swarm task
// already holds: its store, its own identity, the device check and the blocking pool.
#include <functional>
#include <memory>

#include "app/swarm_task/history/full_pass_book.hpp"
#include "app/swarm_task/history/history_exchange.hpp"
#include "app/swarm_task/history/history_saver.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::swarm_task {

/// Needs the context's store. `own_peer` is this node's swarm id; `host` what its runs reach;
/// `is_nerve` names the archive nodes among the requesters; `ports` carry the comparisons'
/// rounds and fetches (their store work goes to the context's blocking pool); `wake` drives the
/// runs again once a comparison's awaited step came back.
std::unique_ptr<HistoryExchange> node_history_exchange(const SwarmTaskContext& context, const p2p::PeerId& own_peer,
                                                       std::shared_ptr<p2p::TimerSource> timers,
                                                       std::function<bool(const p2p::PeerId&)> is_connected,
                                                       std::shared_ptr<core::HistoryHost> host,
                                                       std::function<bool(const p2p::PeerId&)> is_nerve,
                                                       ComparisonPorts ports, std::function<void()> wake);

/// The saver's setup: saves on the context's blocking pool; `deliver` takes a run's saved page
/// back to the network task. Its full-pass steps ask for pages through the context's command
/// queue, from tasks started with `spawn_task`, and take the word of the peers `is_nerve` names.
HistorySaverSetup node_history_saver(const SwarmTaskContext& context, std::shared_ptr<p2p::TimerSource> timers,
                                     std::function<void(SavedPage)> deliver,
                                     std::function<void(p2p::BoxFuture<void>)> spawn_task,
                                     std::function<bool(const p2p::PeerId&)> is_nerve);

}  // namespace corvetail::app::swarm_task
