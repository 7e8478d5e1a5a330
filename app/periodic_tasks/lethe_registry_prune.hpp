#pragma once
// Every minute the Lethe registry loses the nodes not seen for over half an hour, so that
// holder choices and the close guard stop counting on them. A node that stays out of the
// registry for 10 minutes also loses the copies the census believed it held (the stored
// confirmations stay: a node that comes back is checked again).
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "app/state/network/lethe_registry.hpp"
#include "app/state/uploads/confirmed_copies.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// Takes out of the census every pair of the departed nodes, and says so when any went.
void purge_census_outside_registry(const std::set<p2p::PeerId>& departed, ConfirmedCopies& census);

/// Runs for the life of the program; `unix_now` is the wall clock in seconds.
p2p::Task<void> lethe_registry_prune_task(std::shared_ptr<swarm_task::LetheRegistry> registry,
                                          std::shared_ptr<ConfirmedCopies> census,
                                          std::shared_ptr<p2p::TimerSource> timers,
                                          std::function<std::int64_t()> unix_now);

}  // namespace corvetail::app
