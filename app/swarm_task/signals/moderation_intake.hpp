#pragma once
// Reports, likes and tombstones received on a group's topic (envelope types 10, 11, 12). A
// report or a like is kept only when it counts here (core/messaging/vote_standing.hpp: from a
// member, or a like that proves its voter holds the key, of a message held here for a like),
// since anyone who knows a group's id can publish on its topic. Each node weighs a report or a
// like by its own reputation score of the author, never by the score the record carries, and
// hides a message only by its own sum of weighted reports: a tombstone is a hint to look, never
// an order. Private chats take no moderation.
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"

namespace corvetail::app::swarm_task {

void handle_content_report(SwarmTaskContext& context, ByteView payload, const std::optional<std::string>& topic_group_id);
void handle_content_like(SwarmTaskContext& context, ByteView payload, const std::optional<std::string>& topic_group_id);
void handle_content_tombstone(SwarmTaskContext& context, ByteView payload,
                              const std::optional<std::string>& topic_group_id);

}  // namespace corvetail::app::swarm_task
