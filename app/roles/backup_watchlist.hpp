#pragma once
// Which of the node's pieces the replication looks after, and whether their files are still on
// this disk. The watchlist: own sent media, own sealed vault files and the thumbnails of both,
// less those the node itself retracted (another author's identical file has the same id, so
// only the node's own verified retractions count), kept when a Lethe node confirmed them in the
// last 7 days or when a complete enough file is here. The presence cycle re-reads the files of
// the sent media, at most 800 a cycle, the never-checked first, each again after 600 s.
//
// The builds and scans are blocking store and file-system work, for the blocking-work pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/uploads/replication_cells.hpp"
#include "p2p/util/bytes.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::roles {

/// A file counts as complete from this fraction of the expected size on.
inline constexpr double kCompleteFraction = 0.98;
inline constexpr std::uint64_t kConfirmationWindowSeconds = 604'800;

/// Where the replication reads pieces from: the store, the account's data folder and the
/// node's own peer id in its byte form.
struct PieceSources {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  Bytes own_peer;
};

/// Whether `bytes` on disk make a complete copy of a piece expected at `size` (0: unknown,
/// any non-empty file).
bool complete_on_disk(std::uint64_t bytes, std::uint64_t size);

/// `length` bytes of the piece's file from `offset`, found where the watchlist finds it; none
/// when the file cannot be found or holds fewer bytes there. Blocking (one read).
std::optional<Bytes> read_own_piece_range(const PieceSources& sources, const std::string& cid, std::uint64_t offset,
                                          std::uint32_t length);

/// The length of the piece's file, found where the watchlist finds it; none when there is no
/// file. Blocking.
std::optional<std::uint64_t> own_piece_length(const PieceSources& sources, const std::string& cid);

/// Looks for the piece's file again, where the watchlist finds it, and notes the outcome at
/// `now`; true when found. Blocking.
bool recheck_own_piece(const PieceSources& sources, PiecePresence& presence, const std::string& cid, p2p::Instant now);

/// The own pieces to watch at `unix_now`, noting in `presence` what it found on disk at `now`;
/// when it lists any, the confirmations of every other id outside the vault are deleted.
std::vector<WatchedPiece> build_backup_watchlist(const PieceSources& sources, PiecePresence& presence,
                                                 std::uint64_t unix_now, p2p::Instant now);

/// Builds on the blocking pool and appends the new pieces to the watchlist.
p2p::Task<void> refresh_backup_watchlist(PieceSources sources, ReplicationCells cells,
                                         std::shared_ptr<p2p::TimerSource> timers);

/// The indices to check: the never-checked first (in list order), then those checked at
/// least `min_age` before `now`, oldest first; at most `max_count` in all.
std::vector<std::size_t> select_presence_due(const std::vector<std::optional<p2p::Instant>>& checked_at,
                                             p2p::Instant now, p2p::Duration min_age, std::size_t max_count);

/// Looks for the piece's file and notes the outcome at `now`; true when found.
bool check_piece_presence(PiecePresence& presence, const std::filesystem::path& data_folder,
                          const std::filesystem::path& media_root, const std::string& cid,
                          std::optional<std::string> relative_path, p2p::Instant now);

/// One cycle over the sent media: (checked, sent pieces present after it).
std::pair<std::size_t, std::size_t> scan_presence(const PieceSources& sources, PiecePresence& presence,
                                                  p2p::Instant now);

/// The presence task: first 20 s after start, then 45 s after each cycle ends. Never returns.
p2p::Task<void> run_presence_cycle(PieceSources sources, std::shared_ptr<PiecePresence> presence,
                                   std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::app::roles
