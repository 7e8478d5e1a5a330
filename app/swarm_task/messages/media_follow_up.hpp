#pragma once
// The media follow-up of a received message: every content id it names becomes a wish on the
// media auto-fetch queue, where the media fetch takes it up; a main file not yet on disk is
// left for the viewer to fetch on demand. Nothing here reads media bytes or waits.
#include <optional>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/records/chat_message.hpp"

namespace corvetail::app::swarm_task {

void follow_up_media(SwarmTaskContext& context, const core::ChatMessage& message,
                     const std::optional<p2p::PeerId>& source_peer);

}  // namespace corvetail::app::swarm_task
