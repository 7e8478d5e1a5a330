#pragma once
// Right after start the node reaches the Lethe nodes it remembers instead of waiting for
// discovery: 2 s in, each known node's public addresses go to the routing table and are
// dialled, relayed ones only added. Private and local addresses and the own peer are skipped.
//
//   p2p::spawn(io, p2p::boxed(lethe_warm_up(parts)));
#include <cstddef>
#include <functional>
#include <memory>

#include "app/state/network/lethe_registry.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app {

struct LetheWarmUpParts {
  std::shared_ptr<swarm_task::LetheRegistry> registry;
  p2p::PeerId own_peer;
  std::shared_ptr<p2p::TimerSource> timers;
  /// Each waits for room on the network task's queue.
  std::function<p2p::BoxFuture<void>(p2p::Multiaddr, p2p::PeerId)> add_address;
  std::function<p2p::BoxFuture<void>(p2p::Multiaddr)> dial;
};

/// The number of nodes of which at least one address was dialled.
p2p::Task<std::size_t> lethe_warm_up(LetheWarmUpParts parts);

}  // namespace corvetail::app
