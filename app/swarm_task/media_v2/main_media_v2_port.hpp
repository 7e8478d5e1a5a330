#pragma once
// The media v2 port over the node's main swarm: its media v2 member and connection table.
#include <memory>

#include "app/swarm_task/media_v2/media_v2_exchange.hpp"
#include "core/node/main_swarm.hpp"

namespace corvetail::app::swarm_task {

/// `swarm` must outlive the port.
std::unique_ptr<MediaV2Port> media_v2_port_of(core::MainSwarm& swarm);

}  // namespace corvetail::app::swarm_task
