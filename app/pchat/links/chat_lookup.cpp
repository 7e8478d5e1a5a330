/*
 * Reads a chat by id and sets its verified mark, turning each store failure into a log line and a
 * sentence for the user. Marking goes through the read first, so that a missing chat is reported
 * before any write.
 */
#include "app/pchat/links/chat_lookup.hpp"

#include <spdlog/spdlog.h>

#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::pchat {

tl::expected<core::DirectChatRow, std::string> load_chat(PchatService& service, std::string_view chat_id) {
  auto chat = core::get_direct_chat(*service.env().host_store(), chat_id);
  // Two layers: the outer result says whether the store could be read, the inner one whether the
  // chat exists.
  if (!chat) {
    spdlog::warn("[PCHAT] no se pudo leer el chat: {}", chat.error().message);
    return tl::unexpected(std::string("No se pudo leer el chat."));
  }
  if (!*chat) return tl::unexpected(std::string("No encuentro ese chat."));
  return std::move(**chat);
}

tl::expected<void, std::string> set_chat_verified(PchatService& service, std::string_view chat_id, bool verified) {
  auto chat = load_chat(service, chat_id);
  if (!chat) return tl::unexpected(std::move(chat.error()));
  if (auto marked = core::set_direct_chat_verified(*service.env().host_store(), chat_id, verified); !marked) {
    spdlog::warn("[PCHAT] no se pudo marcar el chat como verificado: {}", marked.error().message);
    return tl::unexpected(std::string("No se pudo guardar el cambio. Inténtalo de nuevo."));
  }
  return {};
}

}  // namespace corvetail::app::pchat
