#pragma once
// The identity commands: the recovery phrase and its confirmation, a new identity or one
// restored from a phrase (both for the next start), the display name, the restore progress and
// the user's other devices connected now.
#include <span>

#include "app/commands/command_entry.hpp"
#include "app/records/system_records.hpp"
#include "core/node/sibling_link_table.hpp"

namespace corvetail::app {

std::span<const CommandEntry> identity_commands();

CommandFuture get_seed_phrase(CommandEnv env, CommandArgs args);
CommandFuture acknowledge_seed_phrase(CommandEnv env, CommandArgs args);
CommandFuture get_identity_status(CommandEnv env, CommandArgs args);
CommandFuture restore_from_seed_phrase(CommandEnv env, CommandArgs args);
CommandFuture generate_fresh_identity(CommandEnv env, CommandArgs args);
CommandFuture set_display_name(CommandEnv env, CommandArgs args);
CommandFuture get_restore_status(CommandEnv env, CommandArgs args);
CommandFuture get_connected_devices(CommandEnv env, CommandArgs args);

/// The connected-devices record of a snapshot of the own-device set (the command's answer and
/// the "connected-devices" event's payload).
ConnectedDevices connected_devices(const core::DeviceSnapshot& snapshot);

}  // namespace corvetail::app
