/*
 * Switches the attention slot from one object to another and carries the change to the source hub,
 * the gestures and the abandonment marks. The slot is checked under its lock, the disk is read
 * with the lock free, and the slot is then checked again before it is changed. What happens to the
 * object left behind is decided last, from the value taken out of the slot.
 */
#include "app/commands/media/on_demand/media_attention.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/download_parts.hpp"
#include "app/program/log_text.hpp"
#include "core/store/media_messages.hpp"
#include "core/store/vault_media_lists.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

std::string shown(const std::optional<std::string>& cid) {
  return cid ? "Some(\"" + std::string(truncate_utf8(*cid, 16)) + "\")" : std::string("None");
}

/// A video by its message's type, else its vault row's, else because the player has played it.
bool counts_as_video(const MediaFetchContext& context, core::SqliteStore& store, const std::string& cid) {
  if (auto info = core::get_media_file_info(store, cid); info && info->media_type.starts_with("video/")) return true;
  auto rows = core::get_shared_files_by_cids(store, {cid});
  if (rows && !rows->empty() && rows->front().mime_type.starts_with("video/")) return true;
  return context.records().player.known(cid);
}

}  // namespace

void set_attention(const MediaFetchContext& context, const FetchAccount& account, std::optional<std::string> cid) {
  auto& records = context.records();
  auto& slot = records.attention;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.cid == cid) return;
  }
  // This blocking lookup runs without the slot's lock, so another call may set the same value
  // meanwhile; the second comparison below catches that.
  const bool on_disk = cid && object_on_disk(*account.store, account.data_folder, *cid);
  std::optional<std::string> old;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.cid == cid) return;
    spdlog::info("[ATTENTION] {} -> {}", shown(slot.cid), shown(cid));
    old = std::exchange(slot.cid, cid);
    auto& hub = *context.state.downloads->source_hub;
    // An object already on disk clears the hub's current one, as does no object at all, while the
    // slot still takes the new value, so the next switch knows what was left.
    hub.set_current(on_disk ? std::nullopt : std::optional<std::string_view>(cid));
    if (cid && on_disk) {
      spdlog::info("[ATTENTION] {} ya en disco: no cuenta como primer plano", truncate_utf8(*cid, 16));
    } else if (cid) {
      hub.set_deadline(*cid);
      records.gestures.record(*cid, context.now());
    }
  }
  // Runs for an object on disk too, so coming back to a video lifts its mark in either case.
  if (cid && context.state.downloads->abandoned->clear_abandoned(*cid)) {
    spdlog::info("[ATTENTION] {} se vuelve a mirar: deja de estar abandonado", truncate_utf8(*cid, 16));
  }
  if (!old || object_on_disk(*account.store, account.data_folder, *old)) return;
  // Only videos get the mark. Going from video A, incomplete, to image B clears B's mark and sets
  // A's; going back to A then marks nothing, as B is no video.
  if (!counts_as_video(context, *account.store, *old)) return;
  context.state.downloads->abandoned->mark_abandoned(*old);
  spdlog::info("[ATTENTION] {} vídeo abandonado sin tenerlo entero{}", truncate_utf8(*old, 16),
               records.metered.load() ? " — con red medida deja de pedirse" : "");
}

}  // namespace corvetail::app
