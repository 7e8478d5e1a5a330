/*
 * Declares the handlers that the command table points to. They share one signature, so each fits
 * the same table entry, and they take the environment and arguments by value. The answer comes
 * back as a `CommandFuture`, so a handler may reply at once or leave the work to `run_blocking`.
 */
#pragma once
// The bodies behind system_commands(), one file each.
#include "app/commands/command_entry.hpp"

namespace corvetail::app {

CommandFuture get_mobile_app_state(CommandEnv env, CommandArgs args);
CommandFuture restart_app(CommandEnv env, CommandArgs args);
CommandFuture get_app_version(CommandEnv env, CommandArgs args);
CommandFuture js_debug_log(CommandEnv env, CommandArgs args);
CommandFuture get_config_value(CommandEnv env, CommandArgs args);
CommandFuture export_logs(CommandEnv env, CommandArgs args);
CommandFuture reveal_in_explorer(CommandEnv env, CommandArgs args);
CommandFuture picked_file_names(CommandEnv env, CommandArgs args);
// Checks its arguments first, so a bad request is told its own reason before the missing menu is
// mentioned.
CommandFuture share_text(CommandEnv env, CommandArgs args);
CommandFuture check_latest_version(CommandEnv env, CommandArgs args);
CommandFuture firewall_consent_pending(CommandEnv env, CommandArgs args);
CommandFuture respond_firewall_consent(CommandEnv env, CommandArgs args);
/// `android_update_check`, `android_update_install`, `android_update_grant` and `android_update_open_web`.
CommandFuture android_update_unsupported(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
