/*
 * Builds the list of own pieces to replicate and keeps the notes on which of their files are on
 * disk. refresh_backup_watchlist runs the build on the blocking pool and merges the result into
 * the shared watchlist; run_presence_cycle scans the sent media there again and again. Both record
 * what they find in the PiecePresence they are given. Listing, range reads and rechecks locate a
 * file from the same inputs, the stored path and the current media root, so they agree on which
 * file belongs to an id.
 */
#include "app/roles/backup_watchlist.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "app/runtime/blocking_pool.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/lethe_confirmations.hpp"
#include "core/store/lethe_retractions.hpp"
#include "core/store/media_census.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_media_lists.hpp"

namespace corvetail::app::roles {
namespace {

// The setting is read at each call, so a changed folder counts from the next lookup on. An unset
// value and a failed read both pass no custom path to media_dir.
std::filesystem::path watch_media_root(const PieceSources& sources) {
  auto custom = core::get_config(*sources.store, "media:custom_path");
  return core::media_dir(sources.data_folder, custom ? *custom : std::nullopt);
}

// Sent media first, then own sealed vault files, then the thumbnails of both; the first row
// of an id wins.
std::vector<WatchedPiece> watch_candidates(const PieceSources& sources) {
  std::vector<WatchedPiece> candidates;
  std::set<std::string> taken;
  // The id goes into the set before it is moved into the candidate. A negative size becomes 0,
  // which complete_on_disk takes as unknown.
  auto take = [&](std::string cid, std::string mime, std::int64_t size) {
    if (!taken.insert(cid).second) return;
    candidates.push_back({std::move(cid), std::move(mime), static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))});
  };
  if (auto sent = core::list_origin_media(*sources.store, sources.own_peer)) {
    for (auto& row : *sent) take(std::move(row.cid), std::move(row.media_type), row.size);
  }
  if (auto vault = core::list_own_keyed_media(*sources.store)) {
    for (auto& row : *vault) take(std::move(row.cid), std::move(row.mime_type), row.size);
  }
  if (auto thumbs = core::list_sender_thumb_cids(*sources.store, sources.own_peer)) {
    // Thumbnails come with size 0, so any non-empty file will do for them. Taking them last
    // matters: an id already taken from a sent row of 5000 bytes keeps that size and its stricter
    // test.
    for (auto& [cid, mime] : *thumbs) take(std::move(cid), std::move(mime), 0);
  }
  return candidates;
}

std::set<std::string> own_retracted_cids(const PieceSources& sources) {
  std::set<std::string> retracted;
  auto rows = core::list_lethe_retractions(*sources.store);
  if (!rows) return retracted;
  for (const auto& row : *rows) {
    if (row.verified && row.by_peer == sources.own_peer) retracted.insert(row.cid);
  }
  return retracted;
}

// The error_code form of file_size makes a file that vanishes after it was located count as absent
// instead of throwing.
std::optional<std::uint64_t> file_length(const std::optional<std::filesystem::path>& file) {
  if (!file) return std::nullopt;
  std::error_code error;
  const auto length = std::filesystem::file_size(*file, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// Needs the finished list: an id neither in it nor in the vault loses its confirmations, and with
// them the way into the watchlist that needs no file on disk.
void purge_unwatched_confirmations(const PieceSources& sources, const std::vector<WatchedPiece>& listed) {
  std::set<std::string> keep;
  for (const auto& piece : listed) keep.insert(piece.cid);
  if (auto vault = core::list_vault_media_cids(*sources.store)) keep.insert(vault->begin(), vault->end());
  auto purged = core::prune_lethe_confirmations(*sources.store, keep);
  if (purged && *purged > 0) {
    spdlog::info("[LETHE-REPL] Censo purgado: {} confirmaciones de arrastre eliminadas (fuera de watchlist ∪ baúl)",
                 *purged);
  }
}

}  // namespace

std::optional<Bytes> read_own_piece_range(const PieceSources& sources, const std::string& cid, std::uint64_t offset,
                                          std::uint32_t length) {
  auto path = core::get_media_path(*sources.store, cid);
  auto bytes = core::read_media_range({sources.data_folder, watch_media_root(sources), cid, path ? *path : std::nullopt},
                                      offset, length);
  // A short read counts as a failure: 1000 bytes asked from offset 500 of a 1200-byte file can
  // give at most 700, so the caller gets nothing rather than a partial range.
  if (!bytes || bytes->size() != length) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::uint64_t> own_piece_length(const PieceSources& sources, const std::string& cid) {
  auto path = core::get_media_path(*sources.store, cid);
  return file_length(core::locate_media_file({sources.data_folder, watch_media_root(sources), cid,
                                              path ? *path : std::nullopt}));
}

// Asks the store for this one path, then goes through check_piece_presence, so its notes match
// those of the scan.
bool recheck_own_piece(const PieceSources& sources, PiecePresence& presence, const std::string& cid, p2p::Instant now) {
  auto path = core::get_media_path(*sources.store, cid);
  return check_piece_presence(presence, sources.data_folder, watch_media_root(sources), cid,
                              path ? *path : std::nullopt, now);
}

// With an expected size of 1000, 980 bytes pass and 979 do not; there is no upper limit. At size 0
// an empty file still fails.
bool complete_on_disk(std::uint64_t bytes, std::uint64_t size) {
  if (size == 0) return bytes > 0;
  return static_cast<double>(bytes) >= kCompleteFraction * static_cast<double>(size);
}

std::vector<WatchedPiece> build_backup_watchlist(const PieceSources& sources, PiecePresence& presence,
                                                 std::uint64_t unix_now, p2p::Instant now) {
  auto candidates = watch_candidates(sources);
  if (candidates.empty()) return {};
  std::set<std::string> confirmed;
  if (auto cids = core::list_confirmed_cids_since(*sources.store, unix_now, kConfirmationWindowSeconds)) {
    confirmed.insert(cids->begin(), cids->end());
  }
  const auto retracted = own_retracted_cids(sources);
  const auto media_root = watch_media_root(sources);
  std::vector<WatchedPiece> listed;
  for (auto& piece : candidates) {
    // Retraction is tested before confirmation, so a recent confirmation doesn't get a retracted
    // piece listed.
    if (piece.cid.empty() || retracted.contains(piece.cid)) continue;
    auto path = core::get_media_path(*sources.store, piece.cid);
    const auto length = file_length(core::locate_media_file(
        {sources.data_folder, media_root, piece.cid, path ? *path : std::nullopt}));
    if (confirmed.contains(piece.cid)) {
      // Listed whatever the disk holds, but what it holds is noted: a stored copy of a piece
      // still here is tested on its bytes before it counts, one whose file went cannot be.
      if (length) {
        presence.note_found(piece.cid, *length, now);
      } else {
        presence.note_missing(piece.cid, now);
      }
      // A confirmed piece keeps its recorded size, even if the file now has another length.
      listed.push_back(std::move(piece));
      continue;
    }
    // A piece dropped here leaves no note in presence, neither found nor missing.
    if (!length || !complete_on_disk(*length, piece.size)) continue;
    presence.note_found(piece.cid, *length, now);
    // From here on the real length counts: a piece expected at 1000 bytes with 985 on disk is
    // listed at 985.
    piece.size = *length;
    listed.push_back(std::move(piece));
  }
  // A build that lists nothing leaves the stored confirmations alone.
  if (!listed.empty()) purge_unwatched_confirmations(sources, listed);
  return listed;
}

p2p::Task<void> refresh_backup_watchlist(PieceSources sources, ReplicationCells cells,
                                         std::shared_ptr<p2p::TimerSource> timers) {
  // The instant is taken before the work is queued, so all notes of one build carry the same time.
  // The confirmation window uses the store's clock in Unix seconds instead, read inside the job.
  auto building = on_blocking_pool<std::vector<WatchedPiece>>(
      [sources, presence = cells.presence, now = timers->now()] {
        // The clamp comes before the cast because -1 as an unsigned 64-bit number would be a time
        // far in the future.
        const auto unix_now = static_cast<std::uint64_t>(std::max<std::int64_t>(core::store_now_seconds(), 0));
        return build_backup_watchlist(sources, *presence, unix_now, now);
      },
      {});
  const auto built = co_await std::move(building);
  const auto added = cells.watchlist->merge(built);
  if (added > 0) spdlog::info("[LETHE-REPL] Vigilando {} piezas PROPIAS para respaldo a Lethe", added);
}

// With now at 1000 s, a minimum age of 600 s, a maximum of 2 and checks at 900, none, 300 and 100,
// index 1 comes first as never checked. Indices 2 and 3 are old enough, 3 is the older, and the
// result is 1, 3.
std::vector<std::size_t> select_presence_due(const std::vector<std::optional<p2p::Instant>>& checked_at,
                                             p2p::Instant now, p2p::Duration min_age, std::size_t max_count) {
  std::vector<std::size_t> due;
  for (std::size_t i = 0; i < checked_at.size() && due.size() < max_count; ++i) {
    if (!checked_at[i]) due.push_back(i);
  }
  if (due.size() >= max_count) return due;
  std::vector<std::size_t> aged;
  for (std::size_t i = 0; i < checked_at.size(); ++i) {
    if (checked_at[i] && now - *checked_at[i] >= min_age) aged.push_back(i);
  }
  // Ties are common because a scan notes its checks with one instant; the stable sort keeps those
  // in list order.
  std::stable_sort(aged.begin(), aged.end(), [&](std::size_t a, std::size_t b) { return *checked_at[a] < *checked_at[b]; });
  // The first loop stops at max_count, so this subtraction can't wrap below zero.
  aged.resize(std::min(aged.size(), max_count - due.size()));
  due.insert(due.end(), aged.begin(), aged.end());
  return due;
}

// Found means only that a file was located and its length read; the length is noted but not
// compared with an expected size.
bool check_piece_presence(PiecePresence& presence, const std::filesystem::path& data_folder,
                          const std::filesystem::path& media_root, const std::string& cid,
                          std::optional<std::string> relative_path, p2p::Instant now) {
  const auto length = file_length(core::locate_media_file({data_folder, media_root, cid, std::move(relative_path)}));
  if (!length) {
    presence.note_missing(cid, now);
    return false;
  }
  presence.note_found(cid, *length, now);
  return true;
}

std::pair<std::size_t, std::size_t> scan_presence(const PieceSources& sources, PiecePresence& presence,
                                                  p2p::Instant now) {
  constexpr auto kPresenceRecheck = std::chrono::seconds(600);
  // The cap spreads the disk work: 2000 never-checked pieces need at least three cycles.
  constexpr std::size_t kPresenceChecksMax = 800;
  auto pieces = core::list_origin_media(*sources.store, sources.own_peer);
  if (!pieces) return {0, 0};
  // The paths are loaded once for the whole scan instead of one query per piece. An id without a
  // row is still looked for, with no stored path.
  std::map<std::string, std::string> paths;
  if (auto rows = core::list_media_paths(*sources.store)) paths.insert(rows->begin(), rows->end());
  const auto media_root = watch_media_root(sources);
  std::vector<std::optional<p2p::Instant>> checked_at;
  checked_at.reserve(pieces->size());
  // Positions here match those in pieces, and the chosen indices are used on that list below, so
  // neither may be reordered in between.
  for (const auto& piece : *pieces) checked_at.push_back(presence.last_check(piece.cid));
  const auto due = select_presence_due(checked_at, now, kPresenceRecheck, kPresenceChecksMax);
  for (auto index : due) {
    const auto& cid = (*pieces)[index].cid;
    auto path = paths.find(cid);
    check_piece_presence(presence, sources.data_folder, media_root, cid,
                         path == paths.end() ? std::nullopt : std::optional<std::string>(path->second), now);
  }
  // Counts over all sent pieces, so those not due this time count by their earlier note.
  const auto present = static_cast<std::size_t>(
      std::count_if(pieces->begin(), pieces->end(), [&](const auto& piece) { return presence.found(piece.cid); }));
  return {due.size(), present};
}

p2p::Task<void> run_presence_cycle(PieceSources sources, std::shared_ptr<PiecePresence> presence,
                                   std::shared_ptr<p2p::TimerSource> timers) {
  auto first = timers->sleep(std::chrono::seconds(20));
  co_await std::move(first);
  for (;;) {
    const auto started = timers->now();
    // The job holds its own copies of the sources and the shared pointer, so they stay valid while
    // this coroutine is suspended. The start instant serves both as the time of the checks and for
    // the duration logged below.
    auto scanning = on_blocking_pool<std::pair<std::size_t, std::size_t>>(
        [sources, presence, started] { return scan_presence(sources, *presence, started); }, {0, 0});
    const auto [checked, present] = co_await std::move(scanning);
    if (checked > 0) {
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(timers->now() - started).count();
      spdlog::info("[PRESENCIA] ciclo: {} verificadas, {} presentes ({}ms)", checked, present, took);
    }
    // The pause starts only after the scan has been awaited, so two scans of this task never
    // overlap, however long one takes.
    auto pause = timers->sleep(std::chrono::seconds(45));
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app::roles
