#pragma once
// The sent pieces announced in the distributed hash table, one StartProviding each, in order,
// each waiting for room in the network task's queue. A closed queue (the network task has
// ended) drops the rest at once.
#include <chrono>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app {

/// How long a publication blocks on its announcement before it goes on without it.
inline constexpr auto kAnnounceWaitLimit = std::chrono::seconds(60);

p2p::BoxFuture<void> announce_providers(SwarmCommandSender tx, std::vector<std::string> cids);

}  // namespace corvetail::app
