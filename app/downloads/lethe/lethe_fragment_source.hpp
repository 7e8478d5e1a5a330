#pragma once
// The Lethe fetch's reach into the network: the peers media may be asked of, and a peer's
// META and CHUNK answers, each a command on the network task's queue answered on its own reply.
#include "app/downloads/lethe/lethe_fragment_fetch.hpp"
#include "app/network_queues/swarm_command.hpp"

namespace corvetail::app::downloads {

FragmentSource fragment_source_over(SwarmCommandSender commands);

}  // namespace corvetail::app::downloads
