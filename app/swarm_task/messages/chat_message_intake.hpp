#pragma once
// The receiving half of the road of a group message (envelope type 0): the message is checked
// against its topic, admitted (its body opened when the group key is held, its seals checked),
// stored, its media wished for, and shown to the interface with `new-message`. A message whose
// storing fails is neither shown nor followed up: it can arrive again by gossip or history.
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"

namespace corvetail::app::swarm_task {

/// `from_own_device`: the publisher is this node or another device of the account.
void handle_chat_message(SwarmTaskContext& context, ByteView payload, const std::optional<std::string>& topic_group_id,
                         bool from_own_device);

}  // namespace corvetail::app::swarm_task
