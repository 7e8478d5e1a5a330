#pragma once
// The creator's deletion of a whole group (envelope type 13): checked against the group's proven
// creator (core/messaging/group_deletion.hpp), then every local trace of the group goes (rows
// now, media files in a task), the node leaves the group's topic and the interface hears
// `group-deleted`. A creator the row merely names, as a member's card or an earlier version may
// have put there, deletes nothing here. The deletion is kept a while after the group went, for
// the members who were away: a history page carries it to them, and deletes the group there the
// same way (history/history_setup.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/messaging/group_deletion.hpp"
#include "core/records/moderation.hpp"

namespace corvetail::app::swarm_task {

using core::GroupDeletionVerdict;

/// Whether the signal may delete the group: it must come, signed, from the proven creator
/// (core/messaging/group_deletion.hpp), and be the creator's own message; `own_account` is this
/// node's account.
GroupDeletionVerdict check_group_deletion(core::SqliteStore& store, const core::DeleteGroupSignal& signal,
                                          ByteView envelope_sender, ByteView own_account);

/// Deletes the group here on its creator's word, checked by the caller: every local trace of it
/// goes (rows now, media files in a task), its waiting sends are dropped, the deletion is kept for
/// members who were away (core/store/group_deletions.hpp), handed to each peer of the group's
/// topic as the creator published it, then the node leaves the topic, and the interface hears
/// `group-deleted` with the group's name and how many sends waited there, kept for the person
/// until dismissed, page open or not (core/store/group_gone_notices.hpp).
/// Touches no state of the network task's own: the history saver calls it on the blocking pool.
void delete_group_here(const SwarmTaskContext& context, const core::DeleteGroupSignal& deletion);

void handle_delete_group_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id);

}  // namespace corvetail::app::swarm_task
