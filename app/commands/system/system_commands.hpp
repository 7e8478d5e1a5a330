#pragma once
// The shell's and the system's own commands: restarting, the mobile state, the build
// identifier, the interface's diagnostic lines and reading one setting.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> system_commands();

}  // namespace corvetail::app
