#pragma once
// The message commands: send a text, read pages of a conversation, like or report a message,
// read the likes and reports of the messages shown, and how the community sees a person (their
// global score, their standing in a group, the card of any peer id), and the composer's draft
// of a conversation, kept and read back.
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
CommandFuture get_global_score(CommandEnv env, CommandArgs args);
CommandFuture get_peer_reputation(CommandEnv env, CommandArgs args);
CommandFuture lookup_peer(CommandEnv env, CommandArgs args);
CommandFuture get_composer_draft(CommandEnv env, CommandArgs args);
CommandFuture set_composer_draft(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
