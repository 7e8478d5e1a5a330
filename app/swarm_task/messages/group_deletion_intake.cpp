#include "app/swarm_task/messages/group_deletion_intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/records/event_payloads.hpp"
#include "app/swarm_task/command_offer.hpp"
#include "app/swarm_task/signals/deletion_tasks.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/groups/group_creator.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_gone_notices.hpp"
#include "core/store/groups_purge.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {

GroupDeletionVerdict check_group_deletion(core::SqliteStore& store, const core::DeleteGroupSignal& signal,
                                          ByteView envelope_sender, ByteView own_account) {
  const auto verdict = core::check_group_deletion(store, signal, own_account);
  const bool named = verdict == GroupDeletionVerdict::Apply || verdict == GroupDeletionVerdict::Unsigned;
  if (named && !std::ranges::equal(signal.creator_peer_id, envelope_sender)) return GroupDeletionVerdict::NotCreator;
  return verdict;
}

namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget group_deletion_log{"[DELETE]", "group deletion"};

// The departure is recorded only for a group whose key this node holds: without it the user
// never was a member the account state would have to forget.
void note_group_left_task(const SwarmTaskContext& context, const std::string& group_id) {
  if (!context.note_group_left) return;
  context.spawn([store = context.store, note = context.note_group_left, group_id] {
    auto key = core::get_group_key(*store, group_id);
    if (key && *key) note(group_id);
  });
}

}  // namespace

// The rows go first, so that the media task's reference check no longer counts this group's
// own messages and removes exactly the objects nobody else names. What the screen showed of the
// group (its name, the sends waiting there) is read before anything goes, for the word the
// interface shows, and so is what its id was made from, kept with the deletion for members who
// never learnt the creator.
void delete_group_here(const SwarmTaskContext& context, const core::DeleteGroupSignal& deletion) {
  const std::string& group_id = deletion.group_id;
  const std::string topic = core::group_topic(group_id);
  auto group = core::get_group(*context.store, group_id);
  GroupDeleted told{group_id, group && *group ? (*group)->name : std::string()};
  told.unsent = context.live_outbox->awaited(topic).sends;
  auto media = core::list_group_media_pieces(*context.store, group_id);
  (void)core::purge_group(*context.store, group_id);
  const auto origin = group && *group ? core::proven_origin(**group) : std::nullopt;
  if (auto kept = core::keep_group_deletion(*context.store, deletion, context.now_seconds(), origin); !kept) {
    spdlog::warn("[DELETE] la eliminación de {} no se guardó para quien estaba fuera: {}", truncate_utf8(group_id, 8),
                 kept.error().message);
  }
  context.spawn([store = context.store, folder = context.data_folder,
                 cids = media ? std::move(*media) : std::vector<std::string>{}] {
    delete_group_media_task(*store, folder, cids);
  });
  context.backfills->forget_group_sync_state(*context.store, group_id);
  note_group_left_task(context, group_id);
  offer_live_topic_forget(context.commands, topic);
  // Before the topic is left: a member reached only through this node, back on the topic a
  // moment ago, is outside gossip's mesh here for a while, and nothing else tells it while it
  // stays on the group's screen.
  offer_hand_on(context.commands, topic, core::group_deletion_envelope(deletion));
  offer_unsubscribe(context.commands, topic);
  // Kept before the event goes: a page that is not open now, or is loading, asks for it when it
  // comes, and the person is told until they dismiss it.
  if (auto noted = core::keep_group_gone_notice(*context.store, {group_id, told.name, told.unsent}); !noted) {
    spdlog::warn("[DELETE] el aviso de que {} se borró no se guardó: {}", truncate_utf8(group_id, 8),
                 noted.error().message);
  }
  context.events->emit("group-deleted", to_json(told));
  if (group_deletion_log.allow()) spdlog::info("[DELETE] Group {} deleted by creator", truncate_utf8(group_id, 8));
}

void handle_delete_group_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id) {
  auto signal = core::decode_delete_group_signal(payload);
  if (!signal) {
    if (group_deletion_log.allow()) spdlog::error("Failed to decode DeleteGroupSignal: {}", signal.error().text());
    return;
  }
  if (!topic_matches_group(topic_group_id, signal->group_id)) return;
  const auto verdict = check_group_deletion(*context.store, *signal, envelope_sender, context.own_peer_id);
  if (verdict == GroupDeletionVerdict::IgnoreChat) return;
  if (verdict != GroupDeletionVerdict::Apply) {
    if (group_deletion_log.allow()) {
      spdlog::warn("[DELETE] Rejected DeleteGroup for {}: {}", truncate_utf8(signal->group_id, 8),
                   verdict_name(verdict));
    }
    return;
  }
  delete_group_here(context, *signal);
}

}  // namespace corvetail::app::swarm_task
