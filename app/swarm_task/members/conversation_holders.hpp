#pragma once
// Who is known to hold a conversation's history, for the group sync state, whose line that nobody
// connected holds a group's or a chat's history shows only while none of them is connected: the
// account's own devices; a group's members as the member book counts them (signal_members_book.hpp:
// the members the store proves and the peers that proved the key, on the topic or asking for
// history, a device through its account and an account through a device it proved); a private
// chat's other person, the account its record names or a device that account certified. The
// Nerve nodes and the peers merely seen in a group, whom a catch-up asks too, count by their
// answers alone: anybody who knows a group's id can be seen in it. Answered from memory, from any
// thread, never waiting on the store.
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/node/group_sync_tracker.hpp"

namespace corvetail::app::swarm_task {

core::GroupSyncTracker::HolderTest conversation_holder_test(const SwarmTaskContext& context);

}  // namespace corvetail::app::swarm_task
