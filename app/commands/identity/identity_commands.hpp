#pragma once
// The identity commands: the recovery phrase and its confirmation, a new identity or one
// restored from a phrase (both for the next start), the display name and the restore progress.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> identity_commands();

CommandFuture get_seed_phrase(CommandEnv env, CommandArgs args);
CommandFuture acknowledge_seed_phrase(CommandEnv env, CommandArgs args);
CommandFuture get_identity_status(CommandEnv env, CommandArgs args);
CommandFuture restore_from_seed_phrase(CommandEnv env, CommandArgs args);
CommandFuture generate_fresh_identity(CommandEnv env, CommandArgs args);
CommandFuture set_display_name(CommandEnv env, CommandArgs args);
CommandFuture get_restore_status(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
