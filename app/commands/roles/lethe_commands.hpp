#pragma once
// The Lethe role's commands: the switch, the offered capacity and the running settings, the
// folder the fragments live in, the figures the settings page shows, and the backup of the
// user's own media on other Lethe nodes (the vault's check and the tray's queue).
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> lethe_commands();

CommandFuture toggle_lethe(CommandEnv env, CommandArgs args);
CommandFuture set_lethe_capacity_gb(CommandEnv env, CommandArgs args);
CommandFuture get_lethe_config_cmd(CommandEnv env, CommandArgs args);
CommandFuture get_lethe_stats(CommandEnv env, CommandArgs args);
CommandFuture get_lethe_path_cmd(CommandEnv env, CommandArgs args);
CommandFuture set_lethe_path_cmd(CommandEnv env, CommandArgs args);
CommandFuture reset_lethe_path_cmd(CommandEnv env, CommandArgs args);
CommandFuture migrate_lethe(CommandEnv env, CommandArgs args);
CommandFuture get_lethe_peers(CommandEnv env, CommandArgs args);
CommandFuture get_attestations_for(CommandEnv env, CommandArgs args);
CommandFuture check_lethe_availability_cmd(CommandEnv env, CommandArgs args);
CommandFuture verify_vault_backup(CommandEnv env, CommandArgs args);
CommandFuture get_backup_queue(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
