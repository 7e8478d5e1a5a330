#pragma once
// The shell's and the system's own commands: restarting, the mobile state, the build
// identifier and the version check, the interface's diagnostic lines and the log export,
// reading one setting, showing a file in the file manager, picked files' names, sharing a text,
// and the firewall consent question.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> system_commands();

}  // namespace corvetail::app
