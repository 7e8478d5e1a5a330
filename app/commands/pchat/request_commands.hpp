#pragma once
// The private-chat command that asks someone for a chat: through a group both belong to. It
// answers how the asking came out (sent, an existing chat, or unavailable with the reason), or
// fails with one Spanish sentence.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> pchat_request_commands();

/// {groupId, peerId}: a `PchatRequestStatus`.
CommandFuture pchat_request_from_group(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
