#pragma once
// The media commands that look after what the user already shared: withdrawing a message with
// its photo or video, telling the peers around at once how far the user has read, and the own
// files still on their way to a storage node.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> media_upkeep_commands();

/// {messageId, groupId}: null once the user's own message is withdrawn, or the sentence.
CommandFuture delete_media(CommandEnv env, CommandArgs args);
/// {cid}: every own message carrying the object withdrawn, one after the other; their number.
CommandFuture retract_media_from_network(CommandEnv env, CommandArgs args);
/// Runs one media digest pass to its end and answers null.
CommandFuture refresh_media_digest(CommandEnv env, CommandArgs args);
/// The latest snapshot of the own files not yet confirmed on a storage node.
CommandFuture get_network_uploads(CommandEnv env, CommandArgs args);
/// {step}: the interface's answer to the close warning ("shown", "stay" or "close"); null.
CommandFuture upload_leave(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
