/*
 * Each pass reads the pending marks from the store's configuration, sends the cards one by one
 * through publish_album_card and deletes a mark only after its card went out, so the marks are the
 * retry queue and need no state in memory. The coroutine only keeps time and hands the pass to the
 * blocking pool.
 */
#include "app/vault/live/live_reseal_task.hpp"

#include <spdlog/spdlog.h>

#include "app/runtime/blocking_pool.hpp"
#include "app/vault/cards/album_card_publication.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kResealPendingPrefix = "live-reseal-pending:";
constexpr auto kFirstPass = std::chrono::seconds(180);
constexpr auto kBetweenPasses = std::chrono::seconds(600);

}  // namespace

void live_reseal_pass(const AppState& state) {
  auto store = state.store_cell->get();
  // With no store open there is nothing to read, so the pass ends quietly and the next one asks
  // again.
  if (!store) return;
  auto pending = core::list_config_prefix(*store, kResealPendingPrefix);
  if (!pending) {
    spdlog::warn("[RESEAL] pasada con error: {}", pending.error().message);
    return;
  }
  for (const auto& [key, group_id] : *pending) {
    if (group_id.empty()) continue;
    // The mark's key carries the album id: "live-reseal-pending:ab12" loses its 20-character
    // prefix and leaves "ab12".
    const std::string album_id = key.substr(key.find(kResealPendingPrefix) + kResealPendingPrefix.size());
    auto sent = publish_album_card(state, album_id, group_id, true);
    if (!sent) {
      spdlog::warn("[RESEAL] re-envío de {} pendiente: {}", utf8_prefix(album_id, 8), sent.error());
      continue;
    }
    (void)core::delete_config(*store, key);
    spdlog::info("[RESEAL] {} re-enviado con clave al grupo {} — los seguidores ya pueden abrir la versión sellada",
                 utf8_prefix(album_id, 8), utf8_prefix(group_id, 8));
  }
}

p2p::Task<void> live_reseal_task(AppState state) {
  auto first = state.timers->sleep(kFirstPass);
  co_await std::move(first);
  for (;;) {
    auto pass = on_blocking_pool<bool>(
        [state] {
          live_reseal_pass(state);
          return true;
        },
        false);
    co_await std::move(pass);
    // The pause starts once the pass has been awaited, so passes of this task never overlap,
    // however long the sending takes.
    auto pause = state.timers->sleep(kBetweenPasses);
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app
