#include "app/periodic_tasks/lethe_registry_prune.hpp"

#include <spdlog/spdlog.h>

#include <map>

namespace corvetail::app {
namespace {

constexpr auto kCensusKeepsDeparted = std::chrono::seconds(600);

std::set<p2p::PeerId> registry_peer_set(const swarm_task::LetheRegistry& registry) {
  const auto peers = registry.peers();
  return {peers.begin(), peers.end()};
}

// Notes when each node left the registry and forgets those back in it; the nodes gone long
// enough leave `gone_since` and are the answer.
std::set<p2p::PeerId> departed_lethe_nodes(std::map<p2p::PeerId, p2p::Instant>& gone_since,
                                           const std::set<p2p::PeerId>& before, const std::set<p2p::PeerId>& after,
                                           p2p::Instant now) {
  for (const auto& peer : before) {
    if (!after.contains(peer)) gone_since.emplace(peer, now);
  }
  std::set<p2p::PeerId> departed;
  for (auto gone = gone_since.begin(); gone != gone_since.end();) {
    if (after.contains(gone->first)) {
      gone = gone_since.erase(gone);
    } else if (now - gone->second >= kCensusKeepsDeparted) {
      departed.insert(gone->first);
      gone = gone_since.erase(gone);
    } else {
      ++gone;
    }
  }
  return departed;
}

}  // namespace

void purge_census_outside_registry(const std::set<p2p::PeerId>& departed, ConfirmedCopies& census) {
  if (departed.empty()) return;
  const auto removed = census.erase_holders(departed);
  if (removed == 0) return;
  spdlog::warn(
      "[LETHE-REPL] Purga del censo: {} lethes fuera del registry → {} confirmaciones retiradas (se re-verifican si "
      "vuelven)",
      departed.size(), removed);
}

p2p::Task<void> lethe_registry_prune_task(std::shared_ptr<swarm_task::LetheRegistry> registry,
                                          std::shared_ptr<ConfirmedCopies> census,
                                          std::shared_ptr<p2p::TimerSource> timers,
                                          std::function<std::int64_t()> unix_now) {
  constexpr auto kPruneEvery = std::chrono::seconds(60);
  std::map<p2p::PeerId, p2p::Instant> gone_since;
  for (;;) {
    auto waiting = timers->sleep(kPruneEvery);
    co_await std::move(waiting);
    const auto now = std::max<std::int64_t>(unix_now(), 0);
    std::set<p2p::PeerId> before;
    std::set<p2p::PeerId> after;
    registry->use([&](swarm_task::LetheRegistry& held) {
      before = registry_peer_set(held);
      held.prune_stale(now);
      after = registry_peer_set(held);
    });
    purge_census_outside_registry(departed_lethe_nodes(gone_since, before, after, timers->now()), *census);
  }
}

}  // namespace corvetail::app
