#pragma once
// The command with which the user posts a local file into a group or private chat.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> media_send_commands();

/// {groupId, filePath, mimeType, batchTs?}: registers the upload (event `upload-progress`),
/// runs the send pipeline and answers the new message's `MessageInfo`, or the pipeline's text.
/// A path the shell did not hand to the page in this launch is refused before anything else.
CommandFuture send_media_file(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
