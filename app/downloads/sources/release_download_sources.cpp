/*
 * Passes the job's serving peers to its confirmer while chunks are still missing, then logs one
 * line for each sibling that served chunks; the job itself is only read.
 */
#include "app/downloads/sources/release_download_sources.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {

void release_download_sources(const DownloadJob& job) {
  // An empty bitmap counts as nothing missing, because any_of over no elements is false, so such a
  // job confirms nobody.
  const bool missing =
      std::any_of(job.chunk_bitmap.begin(), job.chunk_bitmap.end(), [](std::uint8_t done) { return done == 0; });
  if (job.confirmed && !job.sources.empty() && missing) {
    const std::set<p2p::PeerId> lethe(job.lethe_peers.begin(), job.lethe_peers.end());
    job.confirmed->confirm_sources_from_set(job.cid, job.sources, lethe);
  }
  for (const auto& [peer, tally] : job.sibling_tally) {
    if (tally.chunks == 0) continue;
    spdlog::info("[FUENTES] hermano {} sirve {} trozo(s) de {} ({:.1f} MB)", core::peer_short(peer), tally.chunks,
                 swarm_task::truncate_utf8(job.cid, 16), static_cast<double>(tally.bytes) / 1048576.0);
  }
}

}  // namespace corvetail::app::downloads
