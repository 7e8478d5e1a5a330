#include "app/group_tasks/group_thumb_reconcile.hpp"
#include "app/program/log_text.hpp"

#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/thumb_misses.hpp"

namespace corvetail::app {
namespace {

constexpr std::int64_t kMissForgottenAfter = 604'800;  // 7 days
constexpr std::int64_t kMissKeptOutFor = 86'400;       // 1 day

std::vector<p2p::PeerId> sibling_peers(const AppState& state) {
  std::vector<p2p::PeerId> peers;
  for (const auto& device : state.device_peers->snapshot().devices) peers.push_back(device.first);
  return peers;
}

std::string short_peers(const std::vector<p2p::PeerId>& peers) {
  std::string joined;
  for (const auto& peer : peers) joined += (joined.empty() ? "" : ", ") + core::peer_short(peer);
  return joined;
}

/// The holes to ask for; nothing when the group is a private chat or the query fails.
std::vector<std::string> thumb_holes(core::SqliteStore& store, const std::string& group_id, std::int64_t now) {
  // A failed check reconciles the id as a group.
  if (auto chat = core::is_direct_chat(store, group_id); chat && *chat) return {};
  (void)core::purge_thumb_misses_before(store, now - kMissForgottenAfter);
  auto holes = core::list_missing_inline_thumbs(store, group_id, now - kMissKeptOutFor, kThumbHolesMax);
  if (!holes) {
    spdlog::warn("[THUMB-RECONCILE] group {} hole query failed: {}", short_id(group_id), holes.error().message);
    return {};
  }
  return std::move(*holes);
}

p2p::Task<void> reconcile_after_pause(AppState state, core::SqliteStorePtr store, std::string group_id,
                                      std::string label) {
  co_await state.timers->sleep(std::chrono::seconds(3));
  auto reconciling = reconcile_group_thumbs(state, std::move(store), std::move(group_id), std::move(label),
                                            system_unix_seconds);
  co_await std::move(reconciling);
}

}  // namespace

p2p::Task<void> reconcile_group_thumbs(AppState state, core::SqliteStorePtr store, std::string group_id,
                                       std::string label, UnixClock now) {
  auto holes = thumb_holes(*store, group_id, now());
  if (holes.empty()) co_return;
  auto nerves = state.nerve_peer_ids->snapshot();
  // No metered-network watcher exists yet, so the node counts as unmetered and siblings are asked.
  auto siblings = sibling_peers(state);
  if (!siblings.empty()) {
    spdlog::info("[THUMB-RECONCILE] group {}: {} thumb holes ({}), requesting batch from hermano {} (detrás {} nerve(s))",
                 short_id(group_id), holes.size(), label, short_peers(siblings), nerves.size());
  } else if (!nerves.empty()) {
    spdlog::info("[THUMB-RECONCILE] group {}: {} thumb holes ({}), requesting batch from {} nerve candidate(s)",
                 short_id(group_id), holes.size(), label, nerves.size());
  } else {
    spdlog::debug("[THUMB-RECONCILE] group {} has {} thumb holes but no nerve known yet", short_id(group_id),
                  holes.size());
    co_return;
  }
  auto queued = state.groups->neighbours()->request_page_thumbs(std::move(siblings), std::move(nerves),
                                                                std::move(group_id), std::move(holes));
  co_await std::move(queued);
}

void spawn_thumb_reconcile(const AppState& state, std::string group_id, std::string label) {
  auto store = state.store_cell->get();
  if (!store) return;
  state.groups->launch(p2p::boxed(reconcile_after_pause(state, std::move(store), std::move(group_id), std::move(label))),
                       "reconcile_group_thumbs");
}

}  // namespace corvetail::app
