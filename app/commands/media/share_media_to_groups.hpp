#pragma once
// Posting a media object already shared somewhere into other groups without sending the file
// again: for each target a new message that points at the same object (content id, keys,
// thumbnail, HLS pieces) is stored, sealed for that group and published on its topic. A target
// that cannot take it (no group key, a private chat) is skipped with a warning; the others go on.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

inline constexpr const char* kMediaNotFound = "Media no encontrada";

std::span<const CommandEntry> share_media_commands();

/// {mediaCid, targetGroupIds}: the `MessageInfo` of each published message, in target order.
CommandFuture share_media_to_groups(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
