#include "app/group_tasks/catch_up_plan.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/group_tasks/group_catch_up_tasks.hpp"
#include "app/program/log_text.hpp"
#include "core/history/cut_note.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

// Not simply the newest row: an own send not out yet, which a program just back from a pause may
// take at once, would have it ask from that instant for what the others wrote meanwhile.
std::int64_t history_end(core::SqliteStore& store, const std::string& group_id, std::int64_t now_unix) {
  auto end = core::history_end_before(store, group_id, now_unix);
  return end ? *end : 0;
}

std::optional<std::uint64_t> message_count(core::SqliteStore& store, const std::string& group_id) {
  auto stats = core::get_group_stats(store, group_id);
  if (!stats) return std::nullopt;
  return stats->message_count;
}

/// The running run's floor first, else the stored fill mark; unreadable counts as none.
std::optional<std::int64_t> fill_floor(core::SqliteStore& store, const core::BackfillRegistry& registry,
                                       const std::string& group_id) {
  if (auto running = registry.fill_floor(group_id)) return running;
  auto stored = core::get_config(store, core::fill_mark_key(group_id));
  if (!stored || !*stored) return std::nullopt;
  return core::parse_config_int(**stored);
}

std::optional<std::int64_t> stored_cut(core::SqliteStore& store, const std::string& group_id) {
  auto note = core::read_cut_note(store, group_id);
  if (!note) return std::nullopt;
  return note->floor;
}

/// Entering a group is a moment to notice that the sibling's cut was reached meanwhile: the group
/// holds as many messages up to the measuring time as the sibling said it had. A floor-only note
/// has no total to reach; an exact one waits for a comparison by ids while such a sibling is around.
void close_cut_if_reached_on_opening(core::SqliteStore& store, const std::string& group_id, bool keep_exact) {
  auto note = core::read_cut_note(store, group_id);
  if (!note || !note->sibling_total) return;
  if (keep_exact && note->exact) return;
  auto counted = core::count_messages_up_to(store, group_id, note->measured_at);
  const std::uint64_t local = counted ? *counted : 0;
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(*note->sibling_total, 0));
  if (local < total) return;
  (void)core::delete_config(store, core::cut_note_key(group_id));
  spdlog::info("[HIST] {} corte del hermano cerrado ({}/{}): al abrir", short_id(group_id), local,
               *note->sibling_total);
}

/// What the group's own state asks for, before the siblings are considered: `Fresh`, `Resume`
/// or nothing.
std::optional<LetheSyncPlan> own_state_plan(core::SqliteStore& store, const core::BackfillRegistry& registry,
                                            const std::string& group_id) {
  auto chat = core::is_direct_chat(store, group_id);
  if (!chat) return std::nullopt;
  const auto count = message_count(store, group_id);
  if (!*chat) {
    if (!count || *count == 0) return sync_plan::Fresh{};
    if (auto floor = fill_floor(store, registry, group_id)) return sync_plan::Resume{*floor};
    return std::nullopt;
  }
  if (auto floor = fill_floor(store, registry, group_id)) {
    if (count.value_or(0) >= 1) return sync_plan::Resume{*floor};
    return sync_plan::Fresh{};
  }
  if (core::is_group_preview(store, group_id)) return sync_plan::Fresh{};
  return std::nullopt;
}

/// A sibling that speaks reconciliation compares first; the plan's base says what follows.
LetheSyncPlan exact_plan(const std::optional<LetheSyncPlan>& first, std::optional<std::int64_t> cut,
                         std::int64_t newest) {
  LetheSyncBase base = sync_base::Delta{};
  if (first && std::holds_alternative<sync_plan::Fresh>(*first)) {
    base = sync_base::Preview{};
  } else if (const auto* resume = first ? std::get_if<sync_plan::Resume>(&*first) : nullptr) {
    base = sync_base::Fill{resume->floor};
  } else if (cut) {
    base = sync_base::Cut{*cut};
  }
  return sync_plan::Exact{base, newest};
}

}  // namespace

bool has_sibling_device(const AppState& state) { return !state.device_peers->snapshot().devices.empty(); }

bool any_recon_sibling(const AppState& state) {
  const auto devices = state.device_peers->snapshot().devices;
  return std::any_of(devices.begin(), devices.end(), [](const auto& device) { return device.second.recon; });
}

std::optional<LetheSyncPlan> plan_group_history(core::SqliteStore& store, const core::BackfillRegistry& registry,
                                                const std::string& group_id, bool has_sibling, bool has_recon_sibling,
                                                std::int64_t now_unix) {
  close_cut_if_reached_on_opening(store, group_id, has_recon_sibling);
  auto first = own_state_plan(store, registry, group_id);
  if (has_recon_sibling && message_count(store, group_id).value_or(0) > 0) {
    const auto cut = first ? std::nullopt : stored_cut(store, group_id);
    return exact_plan(first, cut, history_end(store, group_id, now_unix));
  }
  if (first || !has_sibling) return first;
  if (auto cut = stored_cut(store, group_id)) return sync_plan::Retake{*cut};
  return sync_plan::Delta{history_end(store, group_id, now_unix)};
}

CatchUpDecision decide_catch_up(const AppState& state, core::SqliteStore& store, const std::string& group_id,
                                std::int64_t now_unix) {
  const bool sibling = has_sibling_device(state);
  const bool recon = any_recon_sibling(state);
  // Just after a pause of the process, the history ends where it stood as the pause began.
  const auto up_to = state.wake_horizon->history_up_to(now_unix);
  CatchUpDecision decision;
  decision.plan = plan_group_history(store, *state.history_backfills, group_id, sibling, recon, up_to);
  decision.after_ts = history_end(store, group_id, up_to);
  decision.holds_rows = message_count(store, group_id).value_or(0) > 0;
  if (auto holders = core::group_key_holders(store, group_id)) {
    for (const auto& holder : *holders) {
      if (auto peer = p2p::PeerId::from_bytes(holder)) decision.members.push_back(*peer);
    }
  }
  return decision;
}

p2p::BoxFuture<LetheSyncMode> start_catch_up(const AppState& state, const std::string& group_id,
                                             CatchUpDecision decision, bool opened) {
  if (!decision.plan) {
    spawn_nerve_history_request(state, group_id, decision.after_ts, p2p::Duration::zero(), "Switch-into");
    return p2p::ready_future<LetheSyncMode>(sync_mode::Delta{decision.after_ts});
  }
  const LetheSyncPlan plan = *decision.plan;
  return p2p::map_future(state.start_history_backfill(group_id, plan, opened), [plan](bool started) -> LetheSyncMode {
    if (started) return sync_mode::Fill{plan};
    return sync_mode::FillRunning{};
  });
}

}  // namespace corvetail::app
