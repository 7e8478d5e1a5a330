#include "app/periodic_tasks/lethe_warm_up.hpp"

#include <spdlog/spdlog.h>

#include "app/node_lists/node_files.hpp"

namespace corvetail::app {
namespace {

constexpr auto kWarmUpDelay = std::chrono::seconds(2);

std::vector<core::LethePeer> known_lethe_nodes(swarm_task::LetheRegistry& registry) {
  std::vector<core::LethePeer> entries;
  registry.use([&](swarm_task::LetheRegistry& locked) { entries = locked.entries(); });
  return entries;
}

}  // namespace

p2p::Task<std::size_t> lethe_warm_up(LetheWarmUpParts parts) {
  auto waiting = parts.timers->sleep(kWarmUpDelay);
  co_await std::move(waiting);
  std::size_t warmed = 0;
  for (const auto& entry : known_lethe_nodes(*parts.registry)) {
    if (entry.peer_id == parts.own_peer) continue;
    bool dialled = false;
    for (const auto& text : entry.multiaddrs) {
      if (is_private_addr(text)) continue;
      auto address = p2p::Multiaddr::parse(text);
      if (!address) continue;
      auto adding = parts.add_address(*address, entry.peer_id);
      co_await std::move(adding);
      if (text.find("/p2p-circuit") != std::string::npos) continue;
      auto dialling = parts.dial(*address);
      co_await std::move(dialling);
      dialled = true;
    }
    warmed += dialled;
  }
  if (warmed > 0) spdlog::info("[LETHE] Warm-up cold-start: {} Lethe(s) conocidos pre-conectados desde disco", warmed);
  co_return warmed;
}

}  // namespace corvetail::app
