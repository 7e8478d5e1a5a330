/*
 * After 90 s, offers the stored groups to the activation queue, then prepares the records of the
 * private chats that need it. The two halves run in that order, and a group list that cannot be
 * read ends the pass before the chats. The chat ids are gathered before the first pause, so a chat
 * added during the pacing is not part of this pass.
 */
#include "app/group_tasks/group_archive_backfill.hpp"

#include <spdlog/spdlog.h>

#include "app/group_tasks/group_cards.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/preview_mark.hpp"

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

/// Queues every group; false when the list cannot be read.
bool queue_every_group(const AppState& state, core::SqliteStore& store) {
  auto groups = core::load_groups(store);
  if (!groups) {
    spdlog::warn("[ARCHIVE-BACKFILL] no se pudieron listar grupos: {}", groups.error().message);
    return false;
  }
  std::size_t queued = 0;
  // Counts only the groups the queue accepted; a refusal does not stop the loop.
  for (const auto& group : *groups) queued += queue_group_activation(state, group.id) ? 1 : 0;
  if (queued != 0) spdlog::info("[ARCHIVE-BACKFILL] {} grupo(s) sin registrar encolados para activarse", queued);
  return true;
}

/// A chat already registered, only previewed or blocked needs no new registration.
bool needs_registration(core::SqliteStore& store, const core::DirectChatRow& chat) {
  if (chat.state == core::kDirectChatBlocked) return false;
  // An archive state that cannot be read does not count as archived: the chat moves on to the
  // preview check and may be registered again.
  if (auto archived = core::is_group_archived(store, chat.chat_id); archived && *archived) return false;
  return !core::is_group_preview(store, chat.chat_id);
}

/// The chats to re-register, in the store's order; nothing (after a warning) when unreadable.
std::optional<std::vector<std::string>> chats_to_register(core::SqliteStore& store) {
  auto chats = core::list_direct_chats(store);
  if (!chats) {
    spdlog::warn("[ARCHIVE-BACKFILL] no se pudieron listar los chats: {}", chats.error().message);
    return std::nullopt;
  }
  std::vector<std::string> ids;
  for (const auto& chat : *chats) {
    if (needs_registration(store, chat)) ids.push_back(chat.chat_id);
  }
  return ids;
}

}  // namespace

p2p::Task<void> archive_backfill(AppState state) {
  co_await state.timers->sleep(seconds(90));
  auto store = state.store_cell->get();
  // The store is fetched after the wait, not before it. If none is open by then the pass ends, and
  // nothing here tries again.
  if (!store || !queue_every_group(state, *store)) co_return;
  auto chats = chats_to_register(*store);
  if (!chats) co_return;
  for (const auto& chat_id : *chats) {
    state.groups->neighbours()->prepare_chat_record(chat_id);
    // The pause sets the length of the pass: 200 chats take about 30 s.
    co_await state.timers->sleep(milliseconds(150));
  }
  if (!chats->empty()) spdlog::info("[ARCHIVE-BACKFILL] {} chat(s) privados re-registrados con los nerves", chats->size());
}

void spawn_archive_backfill(const AppState& state) {
  state.groups->launch(p2p::boxed(archive_backfill(state)), "archive_backfill");
}

}  // namespace corvetail::app
