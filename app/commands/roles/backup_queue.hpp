#pragma once
// The list of the user's sent media on its way to the Lethe nodes, as the backup tray shows it
// every few seconds: a piece fully on this disk that no Lethe node holds yet is "copying" while
// a push or a confirmation of it is recent, else "pending"; a held piece shows "done" with its
// number of holders only for 20 s after its latest confirmation, then leaves the list.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/records/transfer_records.hpp"
#include "app/state/state.hpp"
#include "core/store/media_census.hpp"
#include "tl/expected.hpp"

namespace corvetail::app {

/// What the backup machinery knows now of the pieces.
struct BackupQueueViews {
  /// Content id -> Lethe nodes in the census (ids none holds left out).
  std::map<std::string, std::uint32_t> replicas;
  /// Ids confirmed less than 20 s ago.
  std::set<std::string> recent;
  /// Ids confirmed less than 20 s ago or pushed less than 30 s ago.
  std::set<std::string> active;
  /// Content id -> bytes last found on disk.
  std::map<std::string, std::uint64_t> on_disk;
  /// Group id -> name.
  std::map<std::string, std::string> group_names;
};

/// The items of the records, in store order within each status, "copying" first, then
/// "pending", then "done".
std::vector<BackupQueueItem> backup_queue_items(const std::vector<core::OriginMediaFull>& records,
                                                const BackupQueueViews& views);

/// The views of `state` for the records (drops the push marks 30 s old or older) and the queue
/// they give; fails with the store's text when the sent media cannot be listed.
tl::expected<std::vector<BackupQueueItem>, std::string> read_backup_queue(const AppState& state,
                                                                          core::SqliteStore& store,
                                                                          const p2p::PeerId& own);

}  // namespace corvetail::app
