#pragma once
// How the replication census reaches the Lethe nodes: through the network task's queue, the
// has-content-ids question (5 s), the backup notice (6 s), which a Lethe node answers by
// fetching the piece, and the test of a claimed copy: a range of the piece asked of the node
// as any peer asks for media, compared with the bytes on this node's disk.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/program/launch_args.hpp"
#include "app/roles/backup_watchlist.hpp"
#include "app/roles/replication_pass.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::roles {

/// Asks `job.peer` to fetch and keep the piece: skipped (nothing sent, nothing noted) while
/// the wall clock in milliseconds is before the pause deadline; otherwise the push time is
/// noted and the node's answer awaited for 6 s (no answer counts as failed). An own piece
/// tells the interface "backup-push-started" with its id, whatever the answer.
p2p::BoxFuture<PushResult> push_backup_notify(SwarmCommandSender commands, std::shared_ptr<p2p::TimerSource> timers,
                                              ReplicationCells cells, EmitEvent emit, PushJob job,
                                              std::uint64_t unix_now_ms);

/// The bytes a claimed copy is tested on.
inline constexpr std::uint32_t kCopyTestBytes = 4096;

/// Where the tested range of a piece of `size` bytes starts, from a random 64-bit draw: any
/// offset that leaves `kCopyTestBytes` (or the whole piece, when smaller) inside it.
std::uint64_t copy_test_offset(std::uint64_t size, std::uint64_t draw);

using AskRange = std::function<p2p::BoxFuture<Result<Bytes>>(std::string, p2p::PeerId, std::uint64_t, std::uint32_t)>;
using ReadOwnRange = std::function<p2p::BoxFuture<std::optional<Bytes>>(std::string, std::uint64_t, std::uint32_t)>;

/// Reads the piece's own bytes at an offset drawn from `draw`, then asks `peer` for the same
/// range and compares; false when the node answers anything else or nothing in time, or when
/// the own bytes cannot be read (then nothing is asked).
p2p::Task<bool> test_claimed_copy(AskRange ask_range, ReadOwnRange own, p2p::PeerId peer, std::string cid,
                                  std::uint64_t size, std::uint64_t draw);

/// The census's exchanges over the application's network task; the pieces' own bytes come
/// from `sources`.
CensusExchanges census_exchanges(const AppState& state, EmitEvent emit, PieceSources sources);

}  // namespace corvetail::app::roles
