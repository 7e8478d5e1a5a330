#include "app/periodic_tasks/lethe_registry_prune.hpp"

namespace corvetail::app {

p2p::Task<void> lethe_registry_prune_task(std::shared_ptr<swarm_task::LetheRegistry> registry,
                                          std::shared_ptr<p2p::TimerSource> timers,
                                          std::function<std::int64_t()> unix_now) {
  constexpr auto kPruneEvery = std::chrono::seconds(60);
  for (;;) {
    auto waiting = timers->sleep(kPruneEvery);
    co_await std::move(waiting);
    const auto now = std::max<std::int64_t>(unix_now(), 0);
    registry->use([now](swarm_task::LetheRegistry& held) { held.prune_stale(now); });
  }
}

}  // namespace corvetail::app
