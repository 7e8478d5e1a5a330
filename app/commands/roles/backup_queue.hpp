#pragma once
// The list of the user's own pieces that the Lethe nodes do not hold, as the backup tray shows
// it every few seconds: the media sent into groups, and the files brought into the Baúl from no
// group (with no group), each once. A piece fully on this disk that no Lethe node holds yet is
// "copying" while a push or a confirmation of it is recent, else "pending"; one that is not whole
// here either (freed by a clean-up, or never here) is "absent": no copy of it is left to back up
// from. Held means in the replication census, a copy a Lethe node showed. A held piece shows
// "done" with its number of holders only for 20 s after its latest confirmation, then leaves the
// list; so a list without "copying", "pending" or "absent" means every own piece is held.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/records/transfer_records.hpp"
#include "app/roles/backup_watchlist.hpp"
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
  /// Content id -> bytes last found on disk (ids not found there left out).
  std::map<std::string, std::uint64_t> on_disk;
  /// Group id -> name.
  std::map<std::string, std::string> group_names;
};

/// The items of the records, in store order within each status, "copying" first, then
/// "pending", then "done", then "absent".
std::vector<BackupQueueItem> backup_queue_items(const std::vector<core::OriginMediaFull>& records,
                                                const BackupQueueViews& views);

/// The views of `state` for the records of the account's sent media and own Baúl files and the
/// queue they give; fails with the store's text when either cannot be listed. Drops the push marks 30 s
/// old or older, and looks on disk for the pieces the presence cycle has not looked at yet
/// (noting what it finds), so that a piece is never taken for absent unseen. Blocking.
tl::expected<std::vector<BackupQueueItem>, std::string> read_backup_queue(const AppState& state,
                                                                          const roles::PieceSources& sources);

}  // namespace corvetail::app
