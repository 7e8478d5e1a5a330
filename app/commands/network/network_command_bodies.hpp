#pragma once
// The bodies behind network_commands(), one file each.
#include "app/commands/command_entry.hpp"

namespace corvetail::app {

CommandFuture get_node_info(CommandEnv env, CommandArgs args);
CommandFuture get_peers(CommandEnv env, CommandArgs args);
CommandFuture get_network_status(CommandEnv env, CommandArgs args);
CommandFuture get_nostr_status(CommandEnv env, CommandArgs args);
CommandFuture get_network_stats(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
