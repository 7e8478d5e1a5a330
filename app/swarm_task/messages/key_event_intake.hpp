#pragma once
// Group key events (envelope type 20). The network task only checks the topic; applying the
// event runs in a task off it, which, when the event gives this node a group key it lacked,
// opens the group's messages that arrived sealed and tells the interface to reload
// (`new-message` with "key-gained").
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/crypto/key_event_records.hpp"

namespace corvetail::app::swarm_task {

/// `sender` is the envelope's sender: only the group's creator's own, signed events are applied.
void handle_key_event(SwarmTaskContext& context, ByteView payload, ByteView sender,
                      const std::optional<std::string>& topic_group_id);

/// The task: applies the event, publishes it again when it is the account's own and addressed
/// to this node only, and re-opens the group's sealed messages when a key was gained.
void apply_received_key_event(const SwarmTaskContext& context, const core::KeyEventData& event);

}  // namespace corvetail::app::swarm_task
