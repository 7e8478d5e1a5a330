#pragma once
// Joining a group by its id and leaving it. Joining needs no one's permission: the node
// subscribes to the group's topic, finds the group's record (its own copy of the directory,
// else the group's card in the distributed hash table, waited for at most 5 s; the card too when
// the directory names no creator and the node holds the key that opens the card), stores it
// (under a placeholder name when nobody knows it) and announces itself as a member. It
// publishes the group's card only when the record names the group and its creator: a stand-in
// card would replace the creator's in the hash table for every later joiner.
// Leaving drops only the group's row; messages, key and settings stay for a later return.
#include <string>
#include <tl/expected.hpp>

#include "app/commands/command_entry.hpp"
#include "core/records/group.hpp"

namespace corvetail::app {

using JoinOutcome = tl::expected<core::Group, std::string>;

/// The stored group record after joining, or the failure sentence.
p2p::BoxFuture<JoinOutcome> join_group_via_dht(CommandEnv env, std::string group_id);

/// The steps `leave_group` shares with the private chat's leave.
tl::expected<void, std::string> leave_group_locally(const CommandEnv& env, const std::string& group_id);

/// The record of a group nobody could describe yet.
core::Group placeholder_group(const std::string& group_id);

}  // namespace corvetail::app
