#pragma once
// The private chat's commands about people: the block list and lifting a block, and the people
// of a group offered for a chat. Each answers its record, null, or one Spanish sentence.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> pchat_people_commands();

/// The `BlockedPerson` list, most recently blocked first.
CommandFuture pchat_list_blocked(CommandEnv env, CommandArgs args);
/// {peerId}: null; the block follows the account to its other devices.
CommandFuture pchat_unblock(CommandEnv env, CommandArgs args);
/// {groupId}: the `GroupPerson` list of the group's writers.
CommandFuture pchat_group_people(CommandEnv env, CommandArgs args);

/// {groupId, peerId}: "available", "not_accepting" or "unknown"; never fails.
CommandFuture pchat_contact_status(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
