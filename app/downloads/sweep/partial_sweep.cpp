/*
 * Periodically clears leftover partial downloads from an account's media folder. The loop runs
 * each sweep on the blocking pool, away from the coroutine's thread, and logs its counts. A sweep
 * takes the cid from the file name, passes over files still in use, then decides by extension: a
 * side record goes when its part is missing, a part when it is stale or its media is already
 * present.
 */
#include "app/downloads/sweep/partial_sweep.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_presence.hpp"
#include "core/media/object_names.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::downloads {
namespace fs = std::filesystem;
namespace {

// When in doubt the file is kept: an unreadable time or one in the future is not stale. The age
// must exceed the limit, so exactly 7 days still stays.
bool stale(const fs::path& part, std::chrono::system_clock::time_point now) {
  std::error_code error;
  const auto written = fs::last_write_time(part, error);
  if (error) return false;
  const auto at = std::chrono::file_clock::to_sys(written);
  return at <= now && now - at > kPartialStale;
}

void purge_part(const fs::path& account, const fs::path& part, const std::string& cid, PartialSweepCounts& counts) {
  std::error_code unreadable;
  // The size has to be read before the removal; if that fails, the part adds 0 bytes.
  const auto length = fs::file_size(part, unreadable);
  std::error_code ignored;
  fs::remove(part, ignored);
  fs::remove(partmeta_path(account, cid), ignored);
  counts.purged += 1;
  counts.purged_bytes += unreadable ? 0 : length;
}

}  // namespace

PartialSweepCounts sweep_partial_downloads(const fs::path& account, core::SqliteStore* store, const CidSet& running,
                                           PartWriterRegistry& writers, const PurgeRequests& purges,
                                           std::chrono::system_clock::time_point now, p2p::Instant monotonic_now) {
  PartialSweepCounts counts;
  std::error_code error;
  fs::directory_iterator listing(account / "media", error);
  // An absent or unreadable folder gives zero counts, not an error.
  if (error) return counts;
  for (const auto& entry : listing) {
    const auto path = entry.path();
    const auto extension = path.extension().string();
    const auto stem = path.stem().string();
    // The stem serves as the cid, so "abc.part" and "abc.partmeta" both lead to "abc"; names that
    // are not UTF-8 are left alone.
    if ((extension != ".part" && extension != ".partmeta") || !is_utf8(stem)) continue;
    if (running.contains(stem) || part_writer_registered(writers, core::part_file_path(account, stem))) continue;
    if (purges.recent(stem, monotonic_now)) continue;
    if (extension == ".partmeta") {
      std::error_code gone;
      if (!fs::exists(fs::symlink_status(path, gone))) continue;  // went with its ".part" earlier in this sweep
      auto part = path;
      part.replace_extension(".part");
      std::error_code missing;
      // `symlink_status` does not follow links, so a part that is a dangling link still counts as
      // present and keeps its side record.
      if (!fs::exists(fs::symlink_status(part, missing))) {
        fs::remove(path, missing);
        counts.orphans += 1;
      }
      continue;
    }
    if (stale(path, now) || (store && media_present_locally(*store, account, stem))) purge_part(account, path, stem, counts);
  }
  return counts;
}

p2p::Task<void> run_partial_sweep(AppState state, fs::path account) {
  auto first = state.timers->sleep(kPartialSweepDelay);
  co_await std::move(first);
  for (;;) {
    auto sweeping = on_blocking_pool<PartialSweepCounts>(
        [state, account] {
          // The store and the lanes are looked up inside the job, so each sweep sees their current
          // state.
          auto store = state.store_cell->get();
          const auto& lanes = state.downloads->lanes;
          return sweep_partial_downloads(account, store.get(), *lanes.lane_cids, *part_writer_registry(),
                                         *lanes.purge_requests, std::chrono::system_clock::now(), state.timers->now());
        },
        PartialSweepCounts{});
    const auto counts = co_await std::move(sweeping);
    if (counts.purged + counts.orphans != 0) {
      spdlog::info("[MEDIA-PURGE] Barrido de arranque: {} parciales purgados ({:.2f} GB lógicos), {} partmeta huérfanos",
                   counts.purged, static_cast<double>(counts.purged_bytes) / 1'073'741'824.0, counts.orphans);
    }
    // The rest starts after the sweep ends, so sweeps never overlap.
    auto resting = state.timers->sleep(kPartialSweepEvery);
    co_await std::move(resting);
  }
}

}  // namespace corvetail::app::downloads
