#pragma once
// Joining a group by its id and leaving it. Joining needs no one's permission, and refuses only
// a private chat and a group whose creator's deletion this node keeps: the node subscribes to
// the group's topic, finds the group's record (its own copy of the directory, else the group's
// card in the distributed hash table, waited for at most 5 s; the card too when the directory
// names no creator and the node holds the key that opens the card), stores it (under a
// placeholder name when nobody knows it) and announces itself as a member. It
// publishes the group's card only when the record names the group and its creator: a stand-in
// card would replace the creator's in the hash table for every later joiner.
// Leaving says so on the group's topic, signed, then drops only the group's row; messages, key
// and settings stay for a later return, and so does the signed leave, for the members who were
// away.
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "app/commands/command_entry.hpp"
#include "core/records/group.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

using JoinOutcome = tl::expected<core::Group, std::string>;

/// The stored group record after joining, or the failure sentence.
p2p::BoxFuture<JoinOutcome> join_group_via_dht(CommandEnv env, std::string group_id);

/// The steps `leave_group` shares with the private chat's leave.
tl::expected<void, std::string> leave_group_locally(const CommandEnv& env, const std::string& group_id);

/// Says on the group's topic that the user leaves it, signed by the account
/// (core/messaging/member_leave.hpp); to be said before the node leaves the topic (one queue
/// takes both in order). The leave said; none before start-up has loaded the identity.
std::optional<core::DeleteGroupSignal> say_own_leave(const CommandEnv& env, const std::string& group_id);

/// Keeps the user's own leave once the group's rows are gone, so that a member who was away
/// hears of it from this node when it asks (core/store/member_leaves.hpp).
void keep_own_leave(core::SqliteStore& store, const core::DeleteGroupSignal& leave);

/// The record of a group nobody could describe yet.
core::Group placeholder_group(const std::string& group_id);

}  // namespace corvetail::app
