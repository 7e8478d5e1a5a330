#pragma once
// The label under which the network loop logs and times a swarm event: the behaviour member
// that produced it, or the kind of the swarm's own event.
//
//   spdlog::debug("[LOOP] ev {}", swarm_event_label(event));   // "identify", "conn_closed", ...
#include <string_view>

#include "core/node/main_swarm.hpp"

namespace corvetail::app {

std::string_view swarm_event_label(const core::MainSwarm::Event& event);

}  // namespace corvetail::app
