#pragma once
// The safety settings' commands: the state of the content blocklist and the community
// moderation switch, which follows the account to the user's other devices ("mod/filter").
// None of them fails; without a store the figures read 0 and "Nunca".
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> safety_commands();

/// {csam_active, terrorism_active, blocklist_sha256_count, blocklist_phash_count,
/// total_blocked_events, last_blocklist_update}.
CommandFuture get_content_filter_status(CommandEnv env, CommandArgs args);
/// {enabled}: the switch at once, then the setting "moderation:filter_enabled"; null.
CommandFuture set_filter_enabled(CommandEnv env, CommandArgs args);
/// The switch as a JSON boolean.
CommandFuture get_filter_enabled(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
