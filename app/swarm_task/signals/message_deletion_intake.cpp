#include "app/swarm_task/signals/message_deletion_intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>

#include "app/program/log_text.hpp"
#include "app/records/event_payloads.hpp"
#include "app/swarm_task/signals/deletion_tasks.hpp"
#include "app/swarm_task/messages/event_verdicts.hpp"
#include "app/swarm_task/signals/signal_members_book.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/messaging/chat_media_deletion.hpp"
#include "core/messaging/deletion_fit.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/message_deletions.hpp"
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

// Kept so that this node's history pages pass it on to members who were elsewhere, and so that
// a row still to come meets it. Past the group's bounds, the members' waiting ones stay before
// anyone else's; `source` is who handed it over (none: this node took it as the row's author's),
// and `relay` the peer it came through.
void keep_in_store(core::SqliteStore& store, const core::DeleteMediaSignal& signal, core::SignalMembers& members,
                   ByteView source = {}, ByteView relay = {}) {
  (void)core::record_message_deletions(
      store, std::span(&signal, 1), [&members](ByteView signer) { return members.counts(signer); }, source, relay);
}

void tell_deleted(InterfaceEvents& events, const core::DeleteMediaSignal& signal) {
  events.emit("message-deleted", to_json(MessageDeleted{signal.message_id, signal.group_id, signal.media_cid}));
  if (deletion_log.allow()) {
    spdlog::info("[DELETE] Message {} deleted by sender (capa 2 retirada)", truncate_utf8(signal.message_id, 8));
  }
}

// The event goes out as soon as the task is handed over, before anything is removed. A group's
// withdrawal is kept for the members; a private chat's has no one to go to.
void accept(SwarmTaskContext& context, const core::DeleteMediaSignal& signal, bool for_members) {
  context.spawn([store = context.store, folder = context.data_folder, signal, now = context.now_seconds(), for_members,
                 book = node_member_book(context)] {
    if (for_members) {
      core::SignalMembers members(*store, signal.group_id, book);
      keep_in_store(*store, signal, members);
    }
    delete_message_task(*store, folder, signal, now);
  });
  tell_deleted(*context.events, signal);
}

// Whether the store still holds the withdrawal (past the share's bound it may have given way).
bool still_kept(core::SqliteStore& store, const core::DeleteMediaSignal& signal) {
  auto kept = core::list_deletions_of(store, signal.group_id, signal.message_id);
  return kept && std::ranges::any_of(*kept, [&](const core::DeleteMediaSignal& held) {
           return held.sender_peer_id == signal.sender_peer_id;
         });
}

// A withdrawal whose row has not come waits for it in the store, whoever signed it, since the row
// may come by gossip or on a history page (a catch-up, a newcomer's fill, a member met again),
// and the row meets it there by either road (`kept_withdrawal` here, the withdrawals kept for
// held rows on a page). The store ranks it by its signer as it bounds the group: a member's
// takes its signer's share and is passed on to the members in this node's pages; anyone else's
// (a newcomer counts almost nobody, and gossip hands it the topic's recent messages in any
// order) takes the share of the signers this node does not know, where the authors who hand over
// their own take one part for each peer that relayed them here (message_deletions.hpp), since
// each made-up key is its own signer and source, so a planting neither grows without bound nor
// pushes out a member's waiting withdrawal, nor what a member's page passed on, nor a genuine
// one that came through another peer, and goes no further than this node.
// Either takes only its signer's row. The row may have come by another road while the
// withdrawal was on its way to the store (gossip hands the topic's recent messages within a
// millisecond of each other): then it is taken at once.
void keep_until_its_row(SwarmTaskContext& context, const core::DeleteMediaSignal& signal, const p2p::PeerId& relay) {
  context.spawn([store = context.store, folder = context.data_folder, events = context.events, signal,
                 relay = relay.to_bytes(), now = context.now_seconds(), book = node_member_book(context)] {
    core::SignalMembers members(*store, signal.group_id, book);
    keep_in_store(*store, signal, members, signal.sender_peer_id, relay);
    auto row = core::get_message(*store, signal.group_id, signal.message_id);
    if (row && *row && core::deletion_fit(signal, **row) == core::DeletionFit::Withdraws) {
      delete_message_task(*store, folder, signal, now);
      return tell_deleted(*events, signal);
    }
    if (!still_kept(*store, signal) || !deletion_log.allow()) return;
    if (members.counts(signal.sender_peer_id)) {
      spdlog::info("[DELETE] borrado de {} antes que su mensaje: espera a que llegue",
                   truncate_utf8(signal.message_id, 8));
    } else {
      spdlog::info("[DELETE] borrado de {} antes que su mensaje, de quien aún no se cuenta en el grupo: espera en "
                   "el almacén",
                   truncate_utf8(signal.message_id, 8));
    }
  });
}

// A signal for a message this node does not hold yet is kept only when it could be accepted
// once the message arrives: signed by the sender it names, who also sent the envelope, and dated
// no further ahead than the clock allows, which would outlast what came before it.
void keep_for_later(SwarmTaskContext& context, const core::DeleteMediaSignal& signal, ByteView envelope_sender,
                    const p2p::PeerId& relay) {
  if (!std::ranges::equal(signal.sender_peer_id, envelope_sender)) return reject(signal);
  if (core::dated_ahead(signal.timestamp, context.now_seconds())) {
    if (deletion_log.allow()) {
      spdlog::info("[DELETE] borrado de {} antes que su mensaje, con fecha por delante: no espera",
                   truncate_utf8(signal.message_id, 8));
    }
    return;
  }
  keep_until_its_row(context, signal, relay);
}

// A private chat's signal is signed by a chat pseudonym and taken only for a message the chat
// already holds: there is no sender identity to wait for.
void handle_chat_deletion(SwarmTaskContext& context, const core::DeleteMediaSignal& signal, ByteView envelope_sender) {
  if (!core::check_chat_media_deletion(*context.store, signal, envelope_sender, context.own_peer_id) ||
      !media_matches(signal, stored_facts(*context.store, signal).media_cid)) {
    return reject(signal);
  }
  accept(context, signal, false);
}

// The withdrawal kept in the store (from a history page, or handed over on the topic before its
// row) by the author of the message that just came. The others kept for it, whose signer the row
// shows is not its author, withdraw nothing and are kept no more, as a page's are.
std::optional<core::DeleteMediaSignal> kept_withdrawal(SwarmTaskContext& context, const core::ChatMessage& message) {
  auto kept = core::list_deletions_of(*context.store, message.group_id, message.id);
  if (!kept) return std::nullopt;
  std::optional<core::DeleteMediaSignal> authors;
  std::vector<core::DeleteMediaSignal> not_the_authors;
  for (auto& signal : *kept) {
    switch (core::deletion_fit(signal, message)) {
      case core::DeletionFit::Withdraws: authors = std::move(signal); break;
      case core::DeletionFit::NotTheAuthors: not_the_authors.push_back(std::move(signal)); break;
      case core::DeletionFit::Waits: break;
    }
  }
  for (const auto& signal : not_the_authors) reject(signal);
  if (!not_the_authors.empty()) {
    context.spawn([store = context.store, not_the_authors = std::move(not_the_authors)] {
      for (const auto& signal : not_the_authors) (void)core::forget_message_deletion(*store, signal);
    });
  }
  return authors;
}

}  // namespace

void handle_delete_media_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id, const p2p::PeerId& relay) {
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
      return keep_for_later(context, *signal, envelope_sender, relay);
    case SenderMatch::Mismatch:
      return reject(*signal);
    case SenderMatch::Matches:
      if (!signed_by_sender || !media_matches(*signal, facts.media_cid)) return reject(*signal);
      return accept(context, *signal, true);
  }
}

bool apply_kept_withdrawal(SwarmTaskContext& context, const core::ChatMessage& message) {
  auto kept = kept_withdrawal(context, message);
  if (!kept) return false;
  // A private chat's rows are withdrawn by its own rules alone.
  if (auto private_chat = core::is_direct_chat(*context.store, message.group_id); !private_chat || *private_chat) {
    return false;
  }
  accept(context, *kept, false);
  return true;
}

}  // namespace corvetail::app::swarm_task
