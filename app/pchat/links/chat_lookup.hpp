#pragma once
// One private chat as the commands that name it by id read and mark it: a missing chat and a
// store that cannot be read are told apart, each with its sentence for the user.
#include <string>
#include <string_view>

#include "app/pchat/service/pchat_service.hpp"
#include "core/store/pchat_rows.hpp"

namespace corvetail::app::pchat {

/// The chat, "No encuentro ese chat." when there is none, or "No se pudo leer el chat." when
/// the store fails (logged).
tl::expected<core::DirectChatRow, std::string> load_chat(PchatService& service, std::string_view chat_id);

/// Marks (or unmarks) the chat's safety number as compared. The sentences of `load_chat`, or
/// "No se pudo guardar el cambio. Inténtalo de nuevo." when the write fails (logged).
tl::expected<void, std::string> set_chat_verified(PchatService& service, std::string_view chat_id, bool verified);

}  // namespace corvetail::app::pchat
