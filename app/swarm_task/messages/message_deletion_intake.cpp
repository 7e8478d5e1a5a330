#include "app/swarm_task/messages/message_deletion_intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/records/event_payloads.hpp"
#include "app/swarm_task/messages/deletion_tasks.hpp"
#include "app/swarm_task/messages/event_verdicts.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/messaging/chat_media_deletion.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget deletion_log{"[DELETE]", "message deletion"};

struct StoredFacts {
  std::optional<Bytes> sender;
  std::optional<std::string> media_cid;
};

// A failing read counts as no stored message.
StoredFacts stored_facts(core::SqliteStore& store, const core::DeleteMediaSignal& signal) {
  StoredFacts facts;
  if (auto sender = core::get_message_sender(store, signal.group_id, signal.message_id); sender) facts.sender = *sender;
  if (auto cid = core::get_message_media_cid(store, signal.group_id, signal.message_id); cid) facts.media_cid = *cid;
  return facts;
}

bool media_matches(const core::DeleteMediaSignal& signal, const std::optional<std::string>& stored_cid) {
  return signal.media_cid.empty() || (stored_cid && *stored_cid == signal.media_cid);
}

void reject(const core::DeleteMediaSignal& signal) {
  if (deletion_log.allow()) {
    spdlog::warn("[DELETE] Rejected DeleteMessage for {}: identity/signature", truncate_utf8(signal.message_id, 8));
  }
}

// The event goes out as soon as the task is handed over, before anything is removed.
void accept(SwarmTaskContext& context, const core::DeleteMediaSignal& signal) {
  context.spawn([store = context.store, folder = context.data_folder, signal, now = context.now_seconds()] {
    delete_message_task(*store, folder, signal, now);
  });
  context.events->emit("message-deleted", to_json(MessageDeleted{signal.message_id, signal.group_id, signal.media_cid}));
  if (deletion_log.allow()) {
    spdlog::info("[DELETE] Message {} deleted by sender (capa 2 retirada)", truncate_utf8(signal.message_id, 8));
  }
}

// A signal for a message this node does not hold yet is kept only when it could be accepted
// once the message arrives: signed by the sender it names, who also sent the envelope.
void keep_for_later(SwarmTaskContext& context, core::DeleteMediaSignal signal, ByteView envelope_sender) {
  if (!std::ranges::equal(signal.sender_peer_id, envelope_sender)) return reject(signal);
  if (deletion_log.allow()) {
    spdlog::info("[DELETE] borrado de {} antes que su mensaje: espera a que llegue",
                 truncate_utf8(signal.message_id, 8));
  }
  context.pending_deletions->keep(std::move(signal), Bytes(envelope_sender.begin(), envelope_sender.end()),
                                  context.now_seconds());
}

// A private chat's signal is signed by a chat pseudonym and taken only for a message the chat
// already holds: there is no sender identity to wait for.
void handle_chat_deletion(SwarmTaskContext& context, const core::DeleteMediaSignal& signal, ByteView envelope_sender) {
  if (!core::check_chat_media_deletion(*context.store, signal, envelope_sender, context.own_peer_id) ||
      !media_matches(signal, stored_facts(*context.store, signal).media_cid)) {
    return reject(signal);
  }
  accept(context, signal);
}

}  // namespace

void handle_delete_media_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id) {
  auto signal = core::decode_delete_media_signal(payload);
  if (!signal) {
    if (deletion_log.allow()) spdlog::error("Failed to decode DeleteMediaSignal: {}", signal.error().text());
    return;
  }
  if (!topic_matches_group(topic_group_id, signal->group_id)) return;
  // When the store cannot say whether it is a private chat, nothing is withdrawn.
  auto private_chat = core::is_direct_chat(*context.store, signal->group_id);
  if (!private_chat) return reject(*signal);
  if (*private_chat) return handle_chat_deletion(context, *signal, envelope_sender);
  const bool signed_by_sender = core::verify_delete_media(*signal);
  const StoredFacts facts = stored_facts(*context.store, *signal);
  switch (sender_matches(facts.sender, signal->sender_peer_id, envelope_sender)) {
    case SenderMatch::NeverStored:
      if (!signed_by_sender) return reject(*signal);
      return keep_for_later(context, std::move(*signal), envelope_sender);
    case SenderMatch::Mismatch:
      return reject(*signal);
    case SenderMatch::Matches:
      if (!signed_by_sender || !media_matches(*signal, facts.media_cid)) return reject(*signal);
      return accept(context, *signal);
  }
}

bool apply_pending_deletion(SwarmTaskContext& context, const core::ChatMessage& message) {
  if (context.pending_deletions->size() == 0) return false;
  auto pending = context.pending_deletions->take(message.group_id, message.id, context.now_seconds());
  if (!pending) return false;
  const auto verdict = sender_matches(message.sender_peer_id, pending->signal.sender_peer_id, pending->envelope_sender);
  if (verdict != SenderMatch::Matches || !media_matches(pending->signal, message.media_cid)) {
    reject(pending->signal);
    return false;
  }
  accept(context, pending->signal);
  return true;
}

}  // namespace corvetail::app::swarm_task
