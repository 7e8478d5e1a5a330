/*
 * Gives every network command handler the same shape, environment and arguments by value and a
 * future back, so that the table in network_commands.cpp can list them side by side. Since a
 * handler owns what it is passed, work that outlives the call can keep it without leaning on the
 * caller's frame.
 */
#pragma once
// The bodies behind network_commands(), one file each.
#include "app/commands/command_entry.hpp"

namespace corvetail::app {

CommandFuture get_node_info(CommandEnv env, CommandArgs args);
CommandFuture get_peers(CommandEnv env, CommandArgs args);
CommandFuture get_network_status(CommandEnv env, CommandArgs args);
CommandFuture get_nostr_status(CommandEnv env, CommandArgs args);
CommandFuture get_network_stats(CommandEnv env, CommandArgs args);
CommandFuture get_nerve_network(CommandEnv env, CommandArgs args);
CommandFuture get_bootstrap_nodes(CommandEnv env, CommandArgs args);
CommandFuture remove_bootstrap_node(CommandEnv env, CommandArgs args);
CommandFuture get_nerve_nodes(CommandEnv env, CommandArgs args);
CommandFuture add_nerve_node(CommandEnv env, CommandArgs args);
CommandFuture remove_nerve_node(CommandEnv env, CommandArgs args);
CommandFuture connect_to_node(CommandEnv env, CommandArgs args);
CommandFuture toggle_bootstrap_volunteer(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
