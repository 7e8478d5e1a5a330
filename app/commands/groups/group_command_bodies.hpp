/*
 * Gives every group and invitation command the same shape, so that group_commands.cpp can put
 * their addresses in one table of entries. Environment and arguments come by value because a body
 * may return its future before the work is done: the bodies that go through run_blocking capture
 * what they need in the closure. Failures travel inside the answer, as command_failure, including
 * those found before any work starts. A new command needs its declaration here, its definition and
 * a row in that table.
 */
#pragma once
// The bodies of the group and invitation commands, one per interface name. The table in
// group_commands.hpp routes to them; tests call them directly.
#include "app/commands/command_entry.hpp"

namespace corvetail::app {

CommandFuture parse_invitation_file(CommandEnv env, CommandArgs args);
CommandFuture parse_invitation_content(CommandEnv env, CommandArgs args);
CommandFuture parse_deep_link_invitation(CommandEnv env, CommandArgs args);
CommandFuture accept_invitation(CommandEnv env, CommandArgs args);
CommandFuture accept_invitation_content(CommandEnv env, CommandArgs args);
CommandFuture accept_deep_link_invitation(CommandEnv env, CommandArgs args);

CommandFuture list_saved_invitations(CommandEnv env, CommandArgs args);
CommandFuture join_saved_invitation(CommandEnv env, CommandArgs args);
CommandFuture remove_saved_invitation(CommandEnv env, CommandArgs args);
CommandFuture take_startup_invitation(CommandEnv env, CommandArgs args);
CommandFuture take_startup_deep_link(CommandEnv env, CommandArgs args);

// Three outcomes share this one body; the flags in the arguments choose between clipboard, browser
// download and file.
CommandFuture export_invitation(CommandEnv env, CommandArgs args);

CommandFuture create_new_group(CommandEnv env, CommandArgs args);
CommandFuture delete_group(CommandEnv env, CommandArgs args);
CommandFuture join_group(CommandEnv env, CommandArgs args);
CommandFuture leave_group(CommandEnv env, CommandArgs args);
CommandFuture get_group_waiting_sends(CommandEnv env, CommandArgs args);
// Takes no arguments from the interface and fails until both the store and the node's identity are
// there.
CommandFuture list_groups(CommandEnv env, CommandArgs args);
CommandFuture mark_group_read(CommandEnv env, CommandArgs args);
CommandFuture switch_group(CommandEnv env, CommandArgs args);
CommandFuture close_group_screen(CommandEnv env, CommandArgs args);
CommandFuture get_group_media(CommandEnv env, CommandArgs args);

CommandFuture discover_groups(CommandEnv env, CommandArgs args);
CommandFuture search_groups(CommandEnv env, CommandArgs args);
CommandFuture search_groups_remote(CommandEnv env, CommandArgs args);
CommandFuture get_trending_groups(CommandEnv env, CommandArgs args);
CommandFuture get_directory_stats(CommandEnv env, CommandArgs args);
CommandFuture lookup_group(CommandEnv env, CommandArgs args);

CommandFuture get_group_replication(CommandEnv env, CommandArgs args);
CommandFuture get_group_reputation(CommandEnv env, CommandArgs args);
CommandFuture get_group_sync_state(CommandEnv env, CommandArgs args);
CommandFuture get_group_members_count(CommandEnv env, CommandArgs args);
CommandFuture get_group_alone(CommandEnv env, CommandArgs args);

CommandFuture list_group_gone_notices(CommandEnv env, CommandArgs args);
// Emits its event only when a notice was really dropped, so dismissing the same one twice succeeds
// both times but is announced once.
CommandFuture dismiss_group_gone_notice(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
