#include "app/swarm_task/messages/group_deletion_intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/records/event_payloads.hpp"
#include "app/swarm_task/command_offer.hpp"
#include "app/swarm_task/signals/deletion_tasks.hpp"
#include "app/swarm_task/messages/private_chat_guard.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_purge.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {

std::string_view verdict_name(GroupDeletionVerdict verdict) {
  switch (verdict) {
    case GroupDeletionVerdict::IgnoreChat: return "IgnoreChat";
    case GroupDeletionVerdict::NotCreator: return "NotCreator";
    case GroupDeletionVerdict::Unsigned: return "Unsigned";
    case GroupDeletionVerdict::Apply: return "Apply";
  }
  return "Unknown";
}

GroupDeletionVerdict check_group_deletion(core::SqliteStore& store, const core::DeleteGroupSignal& signal,
                                          ByteView envelope_sender, ByteView own_account) {
  if (private_chat_or_unknown(store, signal.group_id)) return GroupDeletionVerdict::IgnoreChat;
  auto creator = core::get_proven_group_creator(store, signal.group_id, own_account);
  if (!creator || !*creator || (*creator)->empty() || signal.creator_peer_id.empty()) {
    return GroupDeletionVerdict::NotCreator;
  }
  if (!std::ranges::equal(signal.creator_peer_id, envelope_sender) || signal.creator_peer_id != **creator) {
    return GroupDeletionVerdict::NotCreator;
  }
  return core::verify_delete_group(signal) ? GroupDeletionVerdict::Apply : GroupDeletionVerdict::Unsigned;
}

namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget group_deletion_log{"[DELETE]", "group deletion"};

// The departure is recorded only for a group whose key this node holds: without it the user
// never was a member the account state would have to forget.
void note_group_left_task(SwarmTaskContext& context, const std::string& group_id) {
  if (!context.note_group_left) return;
  context.spawn([store = context.store, note = context.note_group_left, group_id] {
    auto key = core::get_group_key(*store, group_id);
    if (key && *key) note(group_id);
  });
}

}  // namespace

// The rows go first, so that the media task's reference check no longer counts this group's
// own messages and removes exactly the objects nobody else names.
void handle_delete_group_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id) {
  auto signal = core::decode_delete_group_signal(payload);
  if (!signal) {
    if (group_deletion_log.allow()) spdlog::error("Failed to decode DeleteGroupSignal: {}", signal.error().text());
    return;
  }
  if (!topic_matches_group(topic_group_id, signal->group_id)) return;
  const auto short_id = std::string(truncate_utf8(signal->group_id, 8));
  const auto verdict = check_group_deletion(*context.store, *signal, envelope_sender, context.own_peer_id);
  if (verdict == GroupDeletionVerdict::IgnoreChat) return;
  if (verdict != GroupDeletionVerdict::Apply) {
    if (group_deletion_log.allow()) {
      spdlog::warn("[DELETE] Rejected DeleteGroup for {}: {}", short_id, verdict_name(verdict));
    }
    return;
  }
  auto media = core::list_group_media_pieces(*context.store, signal->group_id);
  (void)core::purge_group(*context.store, signal->group_id);
  context.spawn([store = context.store, folder = context.data_folder,
                 cids = media ? std::move(*media) : std::vector<std::string>{}] {
    delete_group_media_task(*store, folder, cids);
  });
  context.backfills->forget_group_sync_state(*context.store, signal->group_id);
  note_group_left_task(context, signal->group_id);
  offer_unsubscribe(context.commands, core::group_topic(signal->group_id));
  context.events->emit("group-deleted", to_json(GroupDeleted{signal->group_id}));
  if (group_deletion_log.allow()) spdlog::info("[DELETE] Group {} deleted by creator", short_id);
}

}  // namespace corvetail::app::swarm_task
