#pragma once
// A chat the user asked for gives way while it still waits for the answer: the person asked the
// user too, and the chat of their request is the one both keep. Of two such chats the one with
// the smaller id stays, on both sides, whichever way it was opened (at once by the inbox poll, or
// by the user's hand). Only the user's side ever held the waiting chat (the person never
// accepted it), so it goes whole: its rows, what its re-sendings kept, and its record in the
// account state, which a deletion replaces there so that no projection, and no device restored
// later, brings it back. What the user wrote in it is not lost: those messages, media too, move
// into the chat that stays, in the same transaction that removes the waiting one, and are sent
// there; one that cannot be sealed for it yet moves all the same and goes once it can be
// (carried_messages.hpp). A chat gives way only between the user's sends into it, holding the
// chat places, and leaves them the chat that took its place, where later sends into it go
// (service/chat_places.hpp).
#include <memory>
#include <string>
#include <string_view>

#include "app/pchat/service/pchat_service.hpp"
#include "core/store/pchat_rows.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// True for a chat the user asked for that still waits for its answer.
bool waits_for_answer(core::SqliteStore& store, std::string_view chat_id);

/// Every chat of the user's with `staying`'s person that still waits for its answer and has a
/// larger id gives way to `staying` (a chat stored with its key), once no send into a private
/// chat is under way: its own messages move there and are handed to the send in their order
/// (those that can be sealed for it now), and it goes. Failures are logged; a chat that cannot
/// give way stays whole.
p2p::Task<void> give_way_to(std::shared_ptr<PchatService> service, core::DirectChatRow staying);

}  // namespace corvetail::app::pchat
