#include "app/downloads/completion/completion_task.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/completion/finalize_download.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/network_task/queue_command.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/swarm_task/log_text.hpp"
#include "core/store/media_cids.hpp"

namespace corvetail::app::downloads {
namespace {

/// The blocking call's answer; none when it ended abnormally.
using Finalized = std::optional<bool>;

/// Ready with the answer, or with nothing when the watch ran out first (the call goes on).
p2p::BoxFuture<std::optional<Finalized>> finalized_or_watch(p2p::BoxFuture<Finalized>& finalizing, p2p::Sleep& watch) {
  return p2p::make_future<std::optional<Finalized>>(
      [&finalizing, &watch](p2p::Context& cx) -> p2p::Poll<std::optional<Finalized>> {
        auto done = finalizing->poll(cx);
        if (done.is_ready()) return std::optional<Finalized>(done.take());
        if (watch.poll(cx).is_ready()) return std::optional<Finalized>();
        return p2p::pending;
      });
}

/// Whether the object may be announced: it is no private chat's. A failed check announces
/// nothing.
p2p::BoxFuture<bool> announceable(const core::SqliteStorePtr& store, const std::string& cid) {
  if (!store) return p2p::ready_future(false);
  return on_blocking_pool<bool>(
      [store, cid] {
        auto private_cids = core::private_chat_media_cids(*store, {cid});
        if (!private_cids) {
          spdlog::warn("[PCHAT] no se pudo leer la lista de chats: {} — no se anuncia nada ahora",
                       private_cids.error().message);
          return false;
        }
        return private_cids->empty();
      },
      false);
}

}  // namespace

p2p::Task<void> run_download_completion(DownloadJob job, LaneContext lane) {
  const std::string cid = job.cid;
  const std::string short_id(swarm_task::truncate_utf8(cid, 16));
  auto& parts = *lane.state.downloads;

  auto waiting = lane.slots->acquire();
  auto permit = co_await std::move(waiting);
  auto held_job = std::make_shared<DownloadJob>(std::move(job));
  auto finalizing = on_blocking_pool<Finalized>(
      [held_job, store = lane.store, folder = lane.account_folder, filter = lane.content_filter]() -> Finalized {
        return finalize_download(std::move(*held_job), *store, folder, *filter);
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

  const bool in_place = answer->value_or(false);
  if (!*answer) {
    spdlog::error("{} finalize de {} falló ({}) — se re-descargará al verla", lane.log_tag, short_id,
                  "la tarea de bloqueo terminó sin respuesta");
  }
  if (in_place) {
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
  if (!in_place) co_return;
  parts.source_hub->forget(cid);
  auto checking = announceable(lane.store, cid);
  if (!co_await std::move(checking)) co_return;
  auto announcing = queue_command(lane.state.swarm_tx, SwarmCommand{command::StartProviding{cid}});
  (void)co_await std::move(announcing);
}

}  // namespace corvetail::app::downloads
