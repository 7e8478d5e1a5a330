#include "app/pchat/requests/waiting_chat_withdrawal.hpp"

#include <spdlog/spdlog.h>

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
  if (!current || current->deleted()) return;
  if (auto written = service.account_replica().write(key, std::nullopt); !written) {
    spdlog::warn("[PCHAT] el chat {} no se pudo quitar del estado de la cuenta: {}", short_id(chat_id), written.error().message);
  }
}

}  // namespace

bool withdraw_waiting_chat(PchatService& service, const std::string& chat_id, const std::string& replaced_by) {
  PchatEnv& env = service.env();
  core::SqliteStore& store = *env.host_store();
  auto chat = core::get_direct_chat(store, chat_id);
  if (!chat || !*chat || !(*chat)->created_by_me || (*chat)->state != core::kDirectChatWaiting) return false;
  if (auto purged = core::purge_group(store, chat_id); !purged) {
    spdlog::warn("[PCHAT] no se pudo retirar el chat {}: {}", short_id(chat_id), purged.error().message);
    return false;
  }
  (void)service.config_delete("pchat:req:" + chat_id);
  (void)service.config_delete("pchat:preview:" + chat_id);
  delete_account_record(service, chat_id);
  spdlog::info("[PCHAT] el chat {}, que esperaba respuesta, deja su sitio al chat {}", short_id(chat_id),
               short_id(replaced_by));
  env.host_notify_ui(pchat_ui::ChatsChanged{});
  return true;
}

}  // namespace corvetail::app::pchat
