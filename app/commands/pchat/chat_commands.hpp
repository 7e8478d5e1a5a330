#pragma once
// The private-chat commands on chats and received requests: the chat list, the requests that
// wait for an answer, accepting one, and blocking the person behind a request or a chat. Each
// answers its record, a list of them or null, or fails with one Spanish sentence.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> chat_commands();

/// The chats that are not blocked, newest activity first.
CommandFuture pchat_list_chats(CommandEnv env, CommandArgs args);
/// The pending requests, newest arrival first.
CommandFuture pchat_list_requests(CommandEnv env, CommandArgs args);
/// {id}: accepts the pending request; the new chat's summary.
CommandFuture pchat_accept_request(CommandEnv env, CommandArgs args);
/// {id}: blocks the person behind a pending request (nothing for one blocked already); null.
CommandFuture pchat_block_request(CommandEnv env, CommandArgs args);
/// {chatId}: blocks the chat and its other person; null.
CommandFuture pchat_block_chat(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
