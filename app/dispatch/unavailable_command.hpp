#pragma once
// The body of a listed command that no subsystem provides yet: it answers the user that the
// function is not there yet, naming the command.
#include "app/commands/command_entry.hpp"

namespace corvetail::app {

CommandFuture unavailable_command(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
