#pragma once
// The swarm port over the node's main swarm.
#include <memory>

#include "app/swarm_task/swarm_port.hpp"
#include "core/node/main_swarm.hpp"

namespace corvetail::app::swarm_task {

/// `swarm` must outlive the port.
std::unique_ptr<SwarmPort> swarm_port_of(core::MainSwarm& swarm);

}  // namespace corvetail::app::swarm_task
