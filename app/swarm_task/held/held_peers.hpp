#pragma once
// HeldPeers: which peers' programs answer the held protocol ("/crvt3/held/1.0.0"), as their
// identify lists it. A peer not heard of, or whose identify leaves it out (an older program), does
// not: what gossip gives it settles the old way. Bounded: past its capacity the peer noted longest
// ago gives way. Written and read on the network task.
#include <cstddef>
#include <deque>
#include <map>
#include <span>
#include <string>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

class HeldPeers {
 public:
  static constexpr std::size_t kCapacity = 4096;

  /// The protocols the peer's identify listed.
  void identified(const p2p::PeerId& peer, std::span<const std::string> protocols);
  bool answers(const p2p::PeerId& peer) const;

 private:
  std::map<p2p::PeerId, bool> answers_;
  std::deque<p2p::PeerId> order_;  // first noted first
};

}  // namespace corvetail::app::swarm_task
