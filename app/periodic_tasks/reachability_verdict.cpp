/*
 * Settles a still-unknown NAT text once, after a single sleep.
 */
#include "app/periodic_tasks/reachability_verdict.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {

p2p::Task<void> reachability_verdict_task(std::shared_ptr<p2p::TimerSource> timers,
                                          swarm_task::ConnectionStatusPtr status, EmitEvent emit) {
  co_await timers->sleep(std::chrono::seconds(60));
  {
    // Test and write share one lock, so a probe result cannot land between them and be lost; the
    // early return emits nothing.
    std::lock_guard lock(status->mutex);
    if (status->record.nat_status != swarm_task::kNatUnknown) co_return;
    spdlog::info("[AUTONAT] No probe response after 60s, assuming NAT closed");
    status->record.nat_status = kNatClosed;
  }
  emit("network-status", "null");
}

}  // namespace corvetail::app
