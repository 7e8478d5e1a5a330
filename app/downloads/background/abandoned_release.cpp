/*
 * Goes once through the active jobs and, while the network is metered, lets go of those whose
 * video was recently abandoned and is not in the express lane. Such a job leaves the active list,
 * the lane's set and the tried set, and its object enters the held map.
 */
#include "app/downloads/background/abandoned_release.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/sources/release_download_sources.hpp"
#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {

std::vector<std::pair<std::string, RunningDownload>> release_abandoned_videos(std::vector<DownloadJob>& active,
                                                                              const AppState& state, HeldRequests& held,
                                                                              CidNames& tried,
                                                                              const p2p::PeerId& own_peer) {
  auto& parts = *state.downloads;
  std::vector<std::pair<std::string, RunningDownload>> released;
  if (!parts.lanes.network_cost->metered()) return released;
  for (std::size_t index = 0; index < active.size();) {
    const auto& cid = active[index].cid;
    if (!parts.abandoned->is_recently_abandoned(cid) || parts.lanes.express_cids->contains(cid)) {
      ++index;
      continue;
    }
    // Moved out first because cid refers into active and no longer names this job after the erase.
    // The index stays, as the next job has slid into this slot.
    auto job = std::move(active[index]);
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(index));
    spdlog::info("[MEDIA-SWARM] {} vídeo abandonado con red medida — se suelta ({}/{} bytes conservados) y queda "
                 "retenido",
                 swarm_task::truncate_utf8(job.cid, 16), job.bytes_received, job.total_size);
    parts.lanes.lane_cids->erase(job.cid);
    release_download_sources(job);
    tried.erase(job.cid);
    // Replaces an earlier hold of the same object; own_peer stands in when the job lists no
    // source.
    held.insert_or_assign(job.cid, job.sources.empty() ? own_peer : job.sources.front());
    released.emplace_back(job.cid, RunningDownload{std::string(kBackgroundLabel), job.mime_type, job.bytes_received,
                                                   job.total_size});
  }
  return released;
}

}  // namespace corvetail::app::downloads
