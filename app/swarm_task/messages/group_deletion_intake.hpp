#pragma once
// The creator's deletion of a whole group (envelope type 13): checked against the creator this
// node stored, then every local trace of the group goes (rows now, media files in a task), the
// node leaves the group's topic and the interface hears `group-deleted`.
#include <optional>
#include <string>
#include <string_view>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/records/moderation.hpp"

namespace corvetail::app::swarm_task {

enum class GroupDeletionVerdict { IgnoreChat, NotCreator, Unsigned, Apply };

/// "IgnoreChat", "NotCreator", "Unsigned", "Apply".
std::string_view verdict_name(GroupDeletionVerdict verdict);

/// Whether the signal may delete the group: it must come, signed, from the stored creator.
GroupDeletionVerdict check_group_deletion(core::SqliteStore& store, const core::DeleteGroupSignal& signal,
                                          ByteView envelope_sender);

void handle_delete_group_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id);

}  // namespace corvetail::app::swarm_task
