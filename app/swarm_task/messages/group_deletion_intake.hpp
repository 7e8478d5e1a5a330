#pragma once
// The creator's deletion of a whole group (envelope type 13): checked against the group's proven
// creator (core/groups/group_creator.hpp: the one its id proves, or this account itself), then
// every local trace of the group goes (rows now, media files in a task), the node leaves the
// group's topic and the interface hears `group-deleted`. A creator the row merely names, as a
// member's card or an earlier version may have put there, deletes nothing here.
#include <optional>
#include <string>
#include <string_view>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/records/moderation.hpp"

namespace corvetail::app::swarm_task {

enum class GroupDeletionVerdict { IgnoreChat, NotCreator, Unsigned, Apply };

/// "IgnoreChat", "NotCreator", "Unsigned", "Apply".
std::string_view verdict_name(GroupDeletionVerdict verdict);

/// Whether the signal may delete the group: it must come, signed, from the proven creator;
/// `own_account` is this node's account.
GroupDeletionVerdict check_group_deletion(core::SqliteStore& store, const core::DeleteGroupSignal& signal,
                                          ByteView envelope_sender, ByteView own_account);

void handle_delete_group_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id);

}  // namespace corvetail::app::swarm_task
