/*
 * Records in the store that a person is blocked, or that another device of the account took up a
 * pending request, then tells the interface what changed. Both functions that resolve a request
 * treat it in the same order: status first, scrub second, reply target last. A status that cannot
 * be stored ends the work, while a failed scrub or reply target deletion is logged and passed
 * over. These are plain functions that run straight through, with no suspension between their
 * steps.
 */
#include "app/pchat/requests/resolve_block.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/identity/display_name.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

std::string reply_target_key(std::string_view chat_id) { return "pchat:reply:" + std::string(chat_id); }

}  // namespace

std::string request_store_error(const Error& error) {
  spdlog::warn("[PCHAT] fallo del almacén: {}", error.message);
  return "No se pudo completar la operación. Inténtalo de nuevo.";
}

void delete_reply_target(PchatService& service, std::string_view chat_id) {
  const std::string key = reply_target_key(chat_id);
  if (auto deleted = core::delete_config(*service.env().host_store(), key); !deleted) {
    spdlog::warn("[PCHAT] no se pudo borrar {}: {}", loggable_key(key), deleted.error().message);
  }
}

tl::expected<PersonBlocked, std::string> block_chat_request(PchatService& service, ByteView peer, std::string_view name,
                                                            bool chats_changed, std::int64_t now) {
  PchatEnv& env = service.env();
  core::SqliteStore& store = *env.host_store();
  // The person is blocked before any chat or request is touched, so a failure further down leaves
  // the block in force.
  if (auto blocked = core::block_peer(store, peer, core::clean_display_name(name), now); !blocked) {
    return tl::unexpected(request_store_error(blocked.error()));
  }
  auto chats = core::list_direct_chats(store);
  if (!chats) return tl::unexpected(request_store_error(chats.error()));
  PersonBlocked blocked;
  for (const core::DirectChatRow& chat : *chats) {
    // With one active and one blocked chat with this person, the active one alone is changed and
    // listed in chat_ids. A call that finds no chat to move raises the chats event only if
    // chats_changed asks for it.
    if (!std::ranges::equal(chat.peer, peer) || chat.state == core::kDirectChatBlocked) continue;
    if (auto set = core::set_direct_chat_state(store, chat.chat_id, core::kDirectChatBlocked); !set) {
      return tl::unexpected(request_store_error(set.error()));
    }
    blocked.chat_ids.push_back(chat.chat_id);
  }
  auto pending = core::list_chat_requests(store, core::kChatRequestPending);
  if (!pending) return tl::unexpected(request_store_error(pending.error()));
  for (const core::ChatRequestRow& request : *pending) {
    if (!std::ranges::equal(request.requester_peer, peer)) continue;
    if (auto set = core::set_chat_request_status(store, request.chat_id, core::kChatRequestBlocked); !set) {
      return tl::unexpected(request_store_error(set.error()));
    }
    // The text comes from the row read above, so the scrub below cannot empty it.
    blocked.node_items.push_back(request.node_items);
    if (auto scrubbed = core::scrub_chat_request(store, request.chat_id); !scrubbed) {
      spdlog::warn("[PCHAT] no se pudo vaciar la solicitud bloqueada: {}", scrubbed.error().message);
    }
    delete_reply_target(service, request.chat_id);
  }
  // This event goes out even when no chat or request matched, as the block itself is new to the
  // interface.
  env.host_notify_ui(pchat_ui::BlockedChanged{});
  if (!blocked.chat_ids.empty() || chats_changed) env.host_notify_ui(pchat_ui::ChatsChanged{});
  if (!blocked.node_items.empty()) env.host_notify_ui(pchat_ui::RequestsChanged{});
  return blocked;
}

void settle_requests_accepted_elsewhere(PchatService& service, std::string_view chat_id) {
  PchatEnv& env = service.env();
  core::SqliteStore& store = *env.host_store();
  auto request = core::get_chat_request(store, chat_id);
  // A failed read, a chat id without a request and a request already resolved all end here without
  // a log line, so settling the same chat twice changes nothing the second time.
  if (!request || !*request || (*request)->status != core::kChatRequestPending) return;
  if (auto set = core::set_chat_request_status(store, chat_id, core::kChatRequestAccepted); !set) {
    spdlog::warn("[PCHAT] no se pudo resolver una solicitud ya aceptada en otro dispositivo: {}", set.error().message);
    // The request is still pending, so its chat key and reply target must stay for it to be
    // accepted here later.
    return;
  }
  if (auto scrubbed = core::scrub_chat_request(store, chat_id); !scrubbed) {
    spdlog::warn("[PCHAT] no se pudo vaciar una solicitud ya aceptada en otro dispositivo: {}",
                 scrubbed.error().message);
  }
  delete_reply_target(service, chat_id);
  env.host_notify_ui(pchat_ui::RequestsChanged{});
}

}  // namespace corvetail::app::pchat
