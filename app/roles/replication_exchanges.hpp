#pragma once
// How the replication census reaches the Lethe nodes: through the network task's queue, the
// has-content-ids question (5 s), the backup notice (6 s), which a Lethe node answers by
// fetching the piece, and the test of a claimed copy: a range of the piece asked of the node
// as any peer asks for media (10 s), compared with the bytes on this node's disk. While that
// range is asked, no peer is served the same bytes by this one (the media exchanges hold such
// requests until the test ends), so the node cannot answer by fetching them from the asker
// under a second peer id.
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
/// Told of a piece whose own bytes could not be read.
using OwnUnreadable = std::function<void(const std::string&)>;

/// Whether a failed range request says nothing of the node's copy: no answer in time, no way
/// to the node or back, or the node turning our requests away as too many. Any other failure
/// is the node's own answer that it does not have the bytes.
bool says_nothing_of_the_copy(const Error& failure);

/// Reads the piece's own bytes at an offset drawn from `draw`, then asks `peer` for the same
/// range and compares. When the own bytes cannot be read nothing is asked: `unreadable` (when
/// given) is told, and the claim is Untested, for the missing file is no verdict on the node.
/// An empty piece is Untested too.
p2p::Task<CopyCheck> test_claimed_copy(AskRange ask_range, ReadOwnRange own, OwnUnreadable unreadable, p2p::PeerId peer,
                                       std::string cid, std::uint64_t size, std::uint64_t draw);

/// A claimed copy's test over the network task, on the bytes of the piece's file here (its
/// length looked up first); Untested when no file of it is here. Touches no shared state.
using ClaimTest = std::function<p2p::BoxFuture<CopyCheck>(p2p::PeerId, std::string)>;
ClaimTest claim_test(const AppState& state, PieceSources sources);

/// The census's exchanges over the application's network task; the pieces' own bytes come
/// from `sources`, and a piece whose bytes cannot be read has its presence looked at again.
CensusExchanges census_exchanges(const AppState& state, EmitEvent emit, PieceSources sources);

}  // namespace corvetail::app::roles
