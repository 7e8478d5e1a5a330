#pragma once
// Every minute the Lethe registry loses the nodes not seen for over half an hour, so that
// holder choices and the close guard stop counting on them.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/state/network/lethe_registry.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// Runs for the life of the program; `unix_now` is the wall clock in seconds.
p2p::Task<void> lethe_registry_prune_task(std::shared_ptr<swarm_task::LetheRegistry> registry,
                                          std::shared_ptr<p2p::TimerSource> timers,
                                          std::function<std::int64_t()> unix_now);

}  // namespace corvetail::app
