/*
 * Takes a chat message from gossip through a row of gates, each of which can end the handling:
 * decoding, topic, admission, storing and a withdrawal kept from earlier. Only a message that
 * passes them all has its media followed up and reaches the interface. The helpers word the log
 * lines and pick the peer that should hold the media. Two log budgets last across calls, one for
 * messages that fit their topic and one for those that fail, so a flood of refusals does not use
 * up the lines of the others.
 */
#include "app/swarm_task/messages/chat_message_intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/state/media/message_view.hpp"
#include "app/swarm_task/messages/event_verdicts.hpp"
#include "app/swarm_task/messages/media_files.hpp"
#include "app/swarm_task/messages/media_follow_up.hpp"
#include "app/swarm_task/signals/message_deletion_intake.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/messaging/group_receive.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget message_log{"[GOSSIP]", "received chat message"};
p2p::LogBudget not_taken_log{"[GOSSIP]", "refused chat message"};

// Gives the log a shortened media id or the size of the text in bytes, never the text itself; a
// message with both shows as media.
std::string content_summary(const core::ChatMessage& message) {
  if (!message.media_cid.empty()) return fmt::format("media {}", truncate_utf8(message.media_cid, 16));
  return fmt::format("{} bytes de texto", message.text.size());
}

// Each way a message does not enter says so once.
void log_not_taken(const core::ReceiveError& error, const std::string& id, const std::string& group_id) {
  using core::ReceiveFailure;
  const auto short_id = truncate_utf8(id, 8);
  switch (error.failure) {
    case ReceiveFailure::Refused:
      if (not_taken_log.allow()) {
        // Relies on a Refused error carrying its rejection, whose number picks the text; the other
        // cases do not read it.
        spdlog::info("[GOSSIP] mensaje {} en {}: no entra ({})", short_id, truncate_utf8(group_id, 8),
                     refusal_reason_text(static_cast<std::uint8_t>(*error.rejection)));
      }
      break;
    case ReceiveFailure::IdOfAnotherSender:
      if (not_taken_log.allow()) spdlog::warn("[GOSSIP] mensaje {} con el id de otro remitente: se ignora", short_id);
      break;
    case ReceiveFailure::AlbumFromFuture:
      if (not_taken_log.allow()) {
        spdlog::warn("[GOSSIP] contenedor {} con la marca muy por delante del reloj: se ignora", short_id);
      }
      break;
    default:
      // The remaining failures go out at debug level and spend nothing of the budget.
      spdlog::debug("[GOSSIP] mensaje {} no entra: {}", short_id, core::describe(error));
      break;
  }
}

// Who holds the message's media: its sender, or in a private chat, where the sender is a
// pseudonym no node answers to, the other person of the chat (nobody for an own row).
std::optional<p2p::PeerId> media_source_peer(core::SqliteStore& store, const core::ChatMessage& message,
                                             ByteView own_peer_id) {
  Bytes holder = message.sender_peer_id;
  // The first test is whether the look-up worked, the second whether the group is a direct chat;
  // if either says no, the sender stays the holder.
  if (auto chat = core::get_direct_chat(store, message.group_id); chat && *chat) {
    if (std::ranges::equal(message.sender_peer_id, own_peer_id)) return std::nullopt;
    holder = (*chat)->peer;
  }
  auto peer = p2p::PeerId::from_bytes(holder);
  if (!peer) return std::nullopt;
  return *peer;
}

}  // namespace

void handle_chat_message(SwarmTaskContext& context, ByteView payload, const std::optional<std::string>& topic_group_id,
                         bool from_own_device) {
  auto row = core::decode_chat_message(payload);
  if (!row) {
    if (not_taken_log.allow()) spdlog::error("Failed to decode ChatMessage: {}", row.error().text());
    return;
  }
  // Comes before admission, so a row whose group does not fit the topic it was published on is
  // never stored.
  if (!topic_matches_group(topic_group_id, row->group_id)) return;
  if (message_log.allow()) {
    spdlog::info("Message {} in {}: {}", truncate_utf8(row->id, 8), truncate_utf8(row->group_id, 8),
                 content_summary(*row));
  }
  // Copied because the row is moved into the admission below, while the failure lines still need
  // both ids.
  const std::string id = row->id;
  const std::string group_id = row->group_id;
  const auto origin = from_own_device ? core::InsertOrigin::OwnAccount : core::InsertOrigin::OtherPeer;
  auto received = core::admit_and_store_chat_message(*context.store, context.own_peer_id, std::move(*row), origin);
  // Two results are nested: this one fails when the message is not admitted, received->stored when
  // it was admitted but could not be saved.
  if (!received) return log_not_taken(received.error(), id, group_id);
  if (!received->stored) {
    if (not_taken_log.allow()) {
      spdlog::warn("[GOSSIP] mensaje {} en {}: no se pudo guardar ({}); no se muestra", truncate_utf8(id, 8),
                   truncate_utf8(group_id, 8), received->stored.error().message);
    }
    return;
  }
  const core::ChatMessage& message = received->message;
  // The writer's row may be the sign of someone who left and came back (its count follows).
  if (context.member_wrote) {
    // Told before the withdrawal check, so the writer is noted even when the message itself turns
    // out to be withdrawn. A sender that does not parse as a peer id is skipped.
    if (auto writer = p2p::PeerId::from_bytes(message.sender_peer_id)) context.member_wrote(group_id, *writer);
  }
  // A deletion can arrive ahead of its message. When a kept one applies, the handling stops here:
  // no media keys are saved, no media is followed up and no event goes out.
  if (apply_kept_withdrawal(context, message)) return;
  if (context.save_media_keys) context.save_media_keys(message);
  follow_up_media(context, message, media_source_peer(*context.store, message, context.own_peer_id));
  const MessageInfo view = build_message_info(message, context.own_peer_id, *context.store,
                                             resolve_media_folders(*context.store, context.data_folder));
  context.events->emit("new-message", to_json(view));
  if (message_log.allow()) spdlog::info("Emitted new-message to frontend");
}

}  // namespace corvetail::app::swarm_task
