#include "app/downloads/jobs/download_jobs.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/set_aside_downloads.hpp"
#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {

using swarm_task::truncate_utf8;

bool spawn_download_job(DownloadJob job, const LaneContext& lane) {
  const std::string cid = job.cid;
  if (!part_writer_claim_completion(job.writer)) {
    spdlog::info("{} {} ya se está verificando (otro carril): se suelta sin otro finalize", lane.log_tag,
                 truncate_utf8(cid, 16));
    return false;
  }
  lane.state.verifying_media->insert(cid);
  lane.state.downloads->spawner->spawn(p2p::boxed(run_download_completion(std::move(job), lane)));
  return true;
}

void demote_express_job(DownloadJob job, const AppState& state, RecentGestures& gestures, const p2p::PeerId& fallback,
                        std::string_view reason) {
  spdlog::info("[EXPRESS] {} degradada a fondo ({}): {}/{} bytes conservados", truncate_utf8(job.cid, 16), reason,
               job.bytes_received, job.total_size);
  auto& lanes = state.downloads->lanes;
  // Listed as waiting in the background lane from now on, with the bytes it holds and the holder
  // it waits for, if any, so that a "Detener" finds it before that lane has even taken it in. No
  // lane runs it until the background lane admits it: a stop deletes its files at once, as any
  // queued download's.
  const RunningDownload figures{std::string(kBackgroundLabel), job.mime_type, job.bytes_received, job.total_size,
                                false, set_aside_awaits(job)};
  list_handed_over(*state.active_downloads, job.cid, figures);
  lanes.lane_cids->erase(job.cid);
  lanes.express_cids->erase(job.cid);
  gestures.remove(job.cid);
  const bool missing = std::find(job.chunk_bitmap.begin(), job.chunk_bitmap.end(), 0) != job.chunk_bitmap.end();
  if (!job.sources.empty() && missing && job.confirmed) {
    const std::set<p2p::PeerId> lethe(job.lethe_peers.begin(), job.lethe_peers.end());
    job.confirmed->confirm_sources_from_set(job.cid, job.sources, lethe);
  }
  const auto& peer = job.sources.empty() ? fallback : job.sources.front();
  auto queue = lanes.demotions->sender;
  (void)queue.try_send(Demotion{MediaGesture{peer, job.cid}, figures});
}

}  // namespace corvetail::app::downloads
