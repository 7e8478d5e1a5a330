#pragma once
// How the replication census reaches the Lethe nodes: through the network task's queue, the
// has-content-ids question (5 s) and the backup notice (6 s), which a Lethe node answers by
// fetching the piece.
#include <cstdint>
#include <memory>

#include "app/program/launch_args.hpp"
#include "app/roles/replication_pass.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::roles {

/// Asks `job.peer` to fetch and keep the piece: skipped (nothing sent, nothing noted) while
/// the wall clock in milliseconds is before the pause deadline; otherwise the push time is
/// noted and the node's answer awaited for 6 s (no answer counts as failed). An own piece
/// tells the interface "backup-push-started" with its id, whatever the answer.
p2p::BoxFuture<PushResult> push_backup_notify(SwarmCommandSender commands, std::shared_ptr<p2p::TimerSource> timers,
                                              ReplicationCells cells, EmitEvent emit, PushJob job,
                                              std::uint64_t unix_now_ms);

/// The census's exchanges over the application's network task.
CensusExchanges census_exchanges(const AppState& state, EmitEvent emit);

}  // namespace corvetail::app::roles
