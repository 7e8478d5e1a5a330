/*
 * Sets aside requests for recently abandoned media while the network is metered. Both functions
 * use the same test, so a request is released as soon as either condition ends. Nothing here
 * watches for that change: the caller keeps the map and has to ask for the release.
 */
#include "app/downloads/background/metered_hold.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/download_parts.hpp"
#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

bool kept_back(std::string_view cid, const AppState& state) {
  const auto& parts = *state.downloads;
  return parts.lanes.network_cost->metered() && parts.abandoned->is_recently_abandoned(cid);
}

}  // namespace

bool hold_abandoned_on_metered(std::string_view cid, const p2p::PeerId& peer, const AppState& state,
                               HeldRequests& held, CidNames& tried) {
  if (!kept_back(cid, state)) return false;
  // A repeated request replaces the stored peer, so the release uses the latest one, and the line
  // is logged only for a new entry.
  auto [entry, fresh] = held.insert_or_assign(std::string(cid), peer);
  if (fresh) {
    spdlog::info("[MEDIA-SWARM] {} vídeo abandonado con red medida — retenido sin pedir nada (hasta Wi-Fi o un gesto)",
                 truncate_utf8(cid, 16));
  }
  if (auto found = tried.find(cid); found != tried.end()) tried.erase(found);
  return true;
}

std::vector<MediaGesture> release_held_requests(HeldRequests& held, const AppState& state) {
  std::vector<MediaGesture> released;
  for (auto entry = held.begin(); entry != held.end();) {
    if (kept_back(entry->first, state)) {
      ++entry;
      continue;
    }
    spdlog::info("[MEDIA-SWARM] {} retenido vuelve a la cola (red sin medir o pedido de nuevo)",
                 truncate_utf8(entry->first, 16));
    released.push_back(MediaGesture{entry->second, entry->first});
    // The gesture is copied out before the erase destroys the entry; `erase` returns the next one,
    // so this branch must not advance again.
    entry = held.erase(entry);
  }
  return released;
}

}  // namespace corvetail::app::downloads
