#pragma once
// The upkeep of the own files on their way to storage nodes: every 500 ms it confirms what
// storage nodes said they hold, measures what went out, shows it to the interface
// ("network-uploads", only when something visible changed), saves the pending list for the next
// launch ("net-uploads:pending") and the rate ("net-uploads:rate_bps"), and asks a storage node
// that received a whole file whether it holds it (one check per node at a time, 500 ids per
// question). Every 30 s files that are no longer the user's own and whole on disk are dropped.
// At start it reloads the pending files that are still whole. Store and disk work runs through
// `blocking`, never under a lock of the table. A node's yes counts only once the node gives back
// a range of the file byte for byte: any node can say yes.
//
//   spawn(io, boxed(run_network_uploads(parts)));
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program/launch_args.hpp"
#include "app/state/shared_peer_set.hpp"
#include "app/state/uploads/confirmed_copies.hpp"
#include "app/state/uploads/copy_check.hpp"
#include "app/state/uploads/replication_cells.hpp"
#include "app/state/uploads/network_uploads.hpp"
#include "app/state/uploads/storage_nodes.hpp"
#include "app/state/uploads/uploads_snapshot.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

struct NetworkUploadsParts {
  using Blocking = std::function<p2p::BoxFuture<void>(std::function<void()>)>;
  NetworkUploadsPtr uploads;
  std::shared_ptr<ConfirmedCopies> confirmed = std::make_shared<ConfirmedCopies>();
  /// Where each confirmation is noted for the backup tray.
  std::shared_ptr<BackupEvents> backup_events = std::make_shared<BackupEvents>();
  std::shared_ptr<UploadsSnapshotCell> snapshot = std::make_shared<UploadsSnapshotCell>();
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::shared_ptr<p2p::TimerSource> timers;
  /// The storage nodes known now (none by default).
  StorageNodes storage_nodes = [] { return std::vector<p2p::PeerId>{}; };
  /// One flag byte per id, in order; none when the node does not answer.
  std::function<p2p::BoxFuture<std::optional<Bytes>>(std::vector<std::string>, p2p::PeerId)> has_cids;
  /// Whether the node gives back a range of the file drawn at random as this node holds it; none
  /// (nothing can be tested) counts no copy.
  std::function<p2p::BoxFuture<CopyCheck>(p2p::PeerId, std::string)> shows_copy;
  /// The nodes that claimed copies they could not show, and while they are not asked.
  std::shared_ptr<RefutedLethes> refuted = std::make_shared<RefutedLethes>();
  /// Starts a node check beside the tick.
  std::function<void(p2p::BoxFuture<void>)> spawn;
  /// Runs store and disk work off the runtime's threads; ready once the job has run (the
  /// blocking pool in the node; in place by default).
  Blocking blocking = [](std::function<void()> job) {
    job();
    return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
  };
  EmitEvent emit = [](std::string_view, const std::string&) {};
};

/// Whether a message names the id as its media and its file, found under the media folder,
/// holds at least 98 % of `total` bytes. (The vault's own files join this test with the vault's
/// store.) Blocking.
bool still_own_and_whole(core::SqliteStore& store, const std::filesystem::path& data_folder, const std::string& cid,
                         std::uint64_t total);

/// The saved pending list as JSON (compact, in the given order) and back; text that does not
/// parse gives an empty list.
std::string saved_uploads_json(const std::vector<SavedUpload>& saved);
std::vector<SavedUpload> parse_saved_uploads(std::string_view text);

/// Asks the node about the ids, 500 at a time, until one question goes unanswered, and tests
/// each yes on a range of the file: only a copy shown is added. A node that fails a test (other
/// bytes, its word that it has none, or silence) is asked nothing more and answers for none of
/// its claims of the check, and one that claimed what it could not show is held out of
/// the checks (and the other holder checks) for `kRefutedHold`. A node held out is not asked.
/// The node leaves `under_check` at the end.
p2p::Task<void> check_node_copies(NetworkUploadsParts parts, p2p::PeerId node, std::vector<std::string> cids,
                                  std::shared_ptr<SharedPeerSet> under_check);

p2p::Task<void> run_network_uploads(NetworkUploadsParts parts);

}  // namespace corvetail::app
