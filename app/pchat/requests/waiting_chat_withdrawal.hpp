#pragma once
// A chat the user asked for gives way while it still waits for the answer: the person asked the
// user too, and the chat of their request is the one both keep. Only the user's side ever held
// the waiting chat (the person never accepted it), so it goes whole: its rows and messages, what
// its re-sendings kept, and its record in the account state, which a deletion replaces there so
// that no projection, and no device restored later, brings it back.
#include <string>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// Removes the chat when it is the user's and still waiting; whether it went. Failures are logged.
/// `replaced_by`: the chat that stays, for the log line.
bool withdraw_waiting_chat(PchatService& service, const std::string& chat_id, const std::string& replaced_by);

}  // namespace corvetail::app::pchat
