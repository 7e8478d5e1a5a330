#include "app/swarm_task/history/nerve_catch_up.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/swarm_task/history/history_sync_settings.hpp"
#include "core/history/backfill_run.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::swarm_task {
namespace {

constexpr std::int64_t kBlockedChat = 3;

// Where the conversation's history ends: its own sends not out yet left out (core::history_end_before),
// and just after a pause of the process where it stood as the pause began.
std::int64_t latest_stored(const NerveCatchUp& parts, const std::string& id) {
  auto latest = core::history_end_before(*parts.store, id, parts.wake_horizon->history_up_to(parts.unix_now()));
  return latest ? std::max<std::int64_t>(*latest, 0) : 0;
}

// The group's own backfill (a run, or the mark it leaves while filling) brings its history.
bool filled_by_owner(const NerveCatchUp& parts, const std::string& id) {
  return parts.backfills->is_running(id) || config_key_present(*parts.store, core::fill_mark_key(id)) ||
         config_key_present(*parts.store, core::preview_mark_key(id));
}

bool offer_history(const NerveCatchUp& parts, const p2p::PeerId& nerve, const std::string& id, std::int64_t after) {
  command::RequestHistory asked{command::HistoryToSaver{}, id, nerve, static_cast<std::uint64_t>(std::max<std::int64_t>(after, 0))};
  auto commands = *parts.commands;
  return commands.try_send(SwarmCommand{std::move(asked)}).has_value();
}

void catch_up_open_group(const NerveCatchUp& parts, const p2p::PeerId& nerve, bool is_new, const std::string& group) {
  const auto latest = latest_stored(parts, group);
  const std::string short_group(truncate_utf8(group, 8));
  if (latest == 0 && filled_by_owner(parts, group)) {
    spdlog::info("[SYNC] Nerve {} identified; active group {} is filled by its owner: no pass from zero",
                 nerve.to_base58(), short_group);
    return;
  }
  // From the newest stored second, that second included (a burst may have left it held only in
  // part); a watermark is already the after_ts to ask from.
  const auto watermark = parts.live_recheck->watermark_for(group);
  const auto from_newest = core::from_second_on(latest);
  const auto after = watermark ? std::min(from_newest, *watermark) : from_newest;
  spdlog::info("[SYNC] Nerve {} identified ({}); requesting history for active group {} after_ts={}",
               nerve.to_base58(), is_new ? "nuevo" : "vuelve o ya apuntado", short_group, after);
  if (watermark) parts.live_recheck->mark_seen(group, parts.unix_now());
  if (!offer_history(parts, nerve, group, after)) {
    spdlog::warn("[SYNC] cola de comandos llena: sin petición de historial a {}", nerve.to_base58());
  }
}

}  // namespace

std::vector<std::string> list_private_chat_ids(core::SqliteStore& store, const std::optional<std::string>& leave_out,
                                               std::size_t limit) {
  auto chats = core::list_direct_chats(store);
  if (!chats) {
    spdlog::debug("[PCHAT] no se pudo leer la lista de chats: {}", chats.error().message);
    return {};
  }
  std::vector<std::string> ids;
  for (const auto& chat : *chats) {
    if (ids.size() >= limit) break;
    if (chat.state == kBlockedChat || chat.chat_id == leave_out) continue;
    ids.push_back(chat.chat_id);
  }
  return ids;
}

void catch_up_from_nerve(const NerveCatchUp& parts, const p2p::PeerId& nerve, bool is_new) {
  if (!parts.store || !parts.commands) return;
  const auto group = parts.open_group();
  if (group) catch_up_open_group(parts, nerve, is_new, *group);
  for (const auto& chat : list_private_chat_ids(*parts.store, group, kNerveChatCatchUpLimit)) {
    const auto latest = latest_stored(parts, chat);
    if (latest == 0 && filled_by_owner(parts, chat)) continue;
    if (!offer_history(parts, nerve, chat, core::from_second_on(latest))) {
      spdlog::warn("[SYNC] cola de comandos llena: sin poner al día los chats con {}", nerve.to_base58());
      return;
    }
  }
}

}  // namespace corvetail::app::swarm_task
