#include "app/downloads/completion/completion_task.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/completion/finalize_download.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/store/media_cids.hpp"

namespace corvetail::app::downloads {
namespace {

/// The blocking call's answer; none when it ended abnormally.
using Answer = std::optional<Finalized>;

/// Ready with the answer, or with nothing when the watch ran out first (the call goes on).
p2p::BoxFuture<std::optional<Answer>> finalized_or_watch(p2p::BoxFuture<Answer>& finalizing, p2p::Sleep& watch) {
  return p2p::make_future<std::optional<Answer>>(
      [&finalizing, &watch](p2p::Context& cx) -> p2p::Poll<std::optional<Answer>> {
        auto done = finalizing->poll(cx);
        if (done.is_ready()) return std::optional<Answer>(done.take());
        if (watch.poll(cx).is_ready()) return std::optional<Answer>();
        return p2p::pending;
      });
}

/// The download goes on from what its hash repair left on disk: the background lane takes it up
/// again, first from a source the repair does not keep out. (A source it keeps out is left out
/// by the preparation anyway, so any of the download's sources will do; without one, the node's
/// own id says that none is known.)
void take_up_again(const AppState& state, const std::string& cid, const std::vector<p2p::PeerId>& sources) {
  auto& parts = *state.downloads;
  auto first = std::find_if(sources.begin(), sources.end(),
                            [&](const auto& peer) { return !parts.doubts->keeps_out(cid, peer); });
  if (first == sources.end()) first = sources.begin();
  std::optional<p2p::PeerId> peer;
  if (first != sources.end()) {
    peer = *first;
  } else if (auto running = state.account->running()) {
    peer = running->network_peer();
  }
  if (!peer) return;
  spdlog::info("[MEDIA-SWARM] {} vuelve al carril de fondo para rehacer lo que no casaba",
               swarm_task::truncate_utf8(cid, 16));
  (void)parts.lanes.demotions->sender.try_send(Demotion{MediaGesture{*peer, cid}, std::nullopt});
}

/// Whether the object may be announced: it is no private chat's. A failed check announces
/// nothing.
p2p::BoxFuture<bool> announceable(const core::SqliteStorePtr& store, const std::string& cid) {
  if (!store) return p2p::ready_future(false);
  return on_blocking_pool<bool>([store, cid] { return core::may_announce_media(*store, cid); }, false);
}

}  // namespace

p2p::Task<void> run_download_completion(DownloadJob job, LaneContext lane) {
  const std::string cid = job.cid;
  const std::string short_id(swarm_task::truncate_utf8(cid, 16));
  auto& parts = *lane.state.downloads;

  auto waiting = lane.slots->acquire();
  auto permit = co_await std::move(waiting);
  const auto sources = job.sources;
  auto held_job = std::make_shared<DownloadJob>(std::move(job));
  auto finalizing = on_blocking_pool<Answer>(
      [held_job, store = lane.store, folder = lane.account_folder, filter = lane.content_filter,
       doubts = parts.doubts]() -> Answer {
        return finalize_download(std::move(*held_job), *store, folder, *filter, *doubts);
      },
      std::nullopt);
  auto watch = lane.state.timers->sleep(kFinalizeWatch);
  auto watched = finalized_or_watch(finalizing, *watch);
  auto answer = co_await std::move(watched);
  if (!answer) {
    spdlog::warn("{} finalize de {} excedió {}s — sigue aparte, sin re-activar la pieza hasta que termine; libera su plaza",
                 lane.log_tag, short_id, kFinalizeWatch.count());
    permit.release();
    auto late = co_await std::move(finalizing);
    answer.emplace(late);
  }
  permit.release();

  const bool in_place = answer->value_or(Finalized::Failed) == Finalized::InPlace;
  if (!*answer) {
    spdlog::error("{} finalize de {} falló ({}) — se re-descargará al verla", lane.log_tag, short_id,
                  "la tarea de bloqueo terminó sin respuesta");
  }
  if (in_place) {
    parts.lanes.hls_segment_owners->video_whole(cid);
    if (lane.on_complete) lane.on_complete(cid);
    wake_arrival_waiters_now();
    availability_send_v4(*parts.availability, cid);
  } else {
    signal_download_stopped(*parts.availability, cid);
  }
  parts.lanes.lane_cids->erase(cid);
  if (in_place && lane.foreground->contains(cid)) {
    lane.foreground->erase(cid);
    spdlog::info("[MEDIA-SWARM] Foreground cleared after completion of {}", short_id);
  }
  lane.state.verifying_media->erase(cid);
  // Only now: a preparation of the object while it is still verifying gives up at once.
  if (*answer == Finalized::GoesOn) take_up_again(lane.state, cid, sources);
  if (!in_place) co_return;
  parts.source_hub->forget(cid);
  auto checking = announceable(lane.store, cid);
  if (!co_await std::move(checking)) co_return;
  auto announcing = queue_command(lane.state.swarm_tx, SwarmCommand{command::StartProviding{cid}});
  (void)co_await std::move(announcing);
}

}  // namespace corvetail::app::downloads
