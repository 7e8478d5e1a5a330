/*
 * Folds the user's unanswered direct chats with one person into the chat that stays. `give_way_to`
 * holds the chat places while it lists the stored chats and passes those that `gives_way` picks to
 * `give_way`. There, one store transaction moves the messages and purges the chat. The changes
 * outside it (the place handed over, the settings, the account record, the sends) follow only once
 * it has succeeded.
 */
#include "app/pchat/requests/waiting_chat_withdrawal.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/pchat/requests/carried_messages.hpp"
#include "app/program/log_text.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/store/groups_purge.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::pchat {
namespace {

/// The account forgets the chat where it knows it.
void delete_account_record(PchatService& service, const std::string& chat_id) {
  const std::string key = core::acct_family_key(core::acct_prefix::chat, chat_id);
  auto current = service.account_replica().record(key);
  // A missing or already deleted record gets no second deletion.
  if (!current || current->deleted()) return;
  if (auto written = service.account_replica().write(key, std::nullopt); !written) {
    spdlog::warn("[PCHAT] el chat {} no se pudo quitar del estado de la cuenta: {}", short_id(chat_id), written.error().message);
  }
}

// With one peer and both chats waiting, "b2" gives way to a staying "a1", but "a1" does not give
// way to a staying "b2". The strict order of ids keeps two chats from each giving way to the
// other.
bool gives_way(const core::DirectChatRow& chat, const core::DirectChatRow& staying) {
  return chat.chat_id != staying.chat_id && chat.peer == staying.peer && chat.created_by_me &&
         chat.state == core::kDirectChatWaiting && chat.chat_id > staying.chat_id;
}

/// One waiting chat moves its own messages into `staying` and goes; whether it went.
bool give_way(PchatService& service, const std::string& chat_id, const std::string& staying) {
  PchatEnv& env = service.env();
  core::SqliteStore& store = *env.host_store();
  const auto seal = carry_seal_for(store, env.host_identity_keypair(), staying);
  const Bytes own = env.host_own_peer_id();
  std::vector<CarriedMessage> carried;
  // The messages are read inside the transaction that removes the chat: one written meanwhile
  // is either among them or finds no chat to be stored in.
  const auto carry = [&](core::Connection& writer) -> Result<std::vector<core::ChatMessage>> {
    auto made = carry_own_messages(writer, own, chat_id, staying, seal);
    if (!made) return tl::unexpected(made.error());
    // The purge gets only the rows; the envelopes stay out here for the sends after it.
    carried = std::move(*made);
    std::vector<core::ChatMessage> rows;
    rows.reserve(carried.size());
    for (const CarriedMessage& message : carried) rows.push_back(message.row);
    return rows;
  };
  auto purged = core::purge_group_carrying(store, chat_id, carry);
  if (!purged) {
    spdlog::warn("[PCHAT] no se pudo retirar el chat {}: {}", short_id(chat_id), purged.error().message);
    return false;
  }
  service.chat_places().taken(chat_id, staying);
  (void)service.config_delete("pchat:req:" + chat_id);
  (void)service.config_delete("pchat:preview:" + chat_id);
  delete_account_record(service, chat_id);
  const auto unsealed = std::ranges::count_if(carried, [](const CarriedMessage& message) { return !message.envelope; });
  spdlog::info("[PCHAT] el chat {}, que esperaba respuesta, deja su sitio al chat {} y le pasa {} mensaje(s)",
               short_id(chat_id), short_id(staying), carried.size());
  if (unsealed > 0) {
    spdlog::info("[PCHAT] {} mensaje(s) pasados al chat {} aún no se pueden sellar: saldrán en cuanto se pueda",
                 unsealed, short_id(staying));
  }
  // Sent only after the purge, since its failure returns earlier with the messages still in the
  // old chat. A message without an envelope is skipped here, its row having moved already.
  for (CarriedMessage& message : carried) {
    if (message.envelope) env.host_send_chat_message(staying, message.row.id, std::move(*message.envelope));
  }
  return true;
}

}  // namespace

bool waits_for_answer(core::SqliteStore& store, std::string_view chat_id) {
  auto chat = core::get_direct_chat(store, chat_id);
  return chat && *chat && (*chat)->created_by_me && (*chat)->state == core::kDirectChatWaiting;
}

p2p::Task<void> give_way_to(std::shared_ptr<PchatService> service, core::DirectChatRow staying) {
  auto holding = service->chat_places().hold();
  // Kept in a named local so that the hold lasts through the listing and every withdrawal below.
  const auto held = co_await std::move(holding);
  auto chats = core::list_direct_chats(*service->env().host_store());
  if (!chats) {
    spdlog::warn("[PCHAT] no se pudieron leer los chats que esperan respuesta: {}", chats.error().message);
    co_return;
  }
  bool gone = false;
  for (const core::DirectChatRow& chat : *chats) {
    // `give_way` stands left of the `||` so that it runs for each matching chat; the other way
    // round, the first success would skip the rest.
    if (gives_way(chat, staying)) gone = give_way(*service, chat.chat_id, staying.chat_id) || gone;
  }
  if (gone) service->env().host_notify_ui(pchat_ui::ChatsChanged{});
}

}  // namespace corvetail::app::pchat
