#pragma once
// The message commands: send a text, read pages of a conversation, like or report a message
// and read the likes and reports of the messages shown.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> message_commands();

CommandFuture send_message(CommandEnv env, CommandArgs args);
CommandFuture get_messages(CommandEnv env, CommandArgs args);
CommandFuture get_messages_before(CommandEnv env, CommandArgs args);
CommandFuture like_message(CommandEnv env, CommandArgs args);
CommandFuture report_message(CommandEnv env, CommandArgs args);
CommandFuture get_messages_moderation(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
