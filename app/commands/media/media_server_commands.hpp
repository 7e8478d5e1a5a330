#pragma once
// The command through which the interface learns where the local media server answers.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> media_server_commands();

/// The base URL of the media server ("http://…:<port>/<access key>", no trailing "/"), the
/// same text for the whole launch; empty while no server runs.
CommandFuture get_media_server_base(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
