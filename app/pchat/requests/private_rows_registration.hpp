#pragma once
// A private chat's registration with the Nerve nodes, so that they keep its history: an archive
// request signed by the own pseudonym of the chat (never the identity, which the chat's rows
// never show), handed to the Nerve outbox under "archive:{chat}:{time}" and noted in the store.
#include <string>

#include "app/state/state.hpp"

namespace corvetail::app::pchat {

/// Logs "[PCHAT] no se pudo preparar el registro del chat …" with the reason, and sends
/// nothing, when the id is no private chat of this device or its pseudonym is another identity's.
void prepare_chat_record(const AppState& state, const std::string& chat_id);

}  // namespace corvetail::app::pchat
