/*
 * Holds each peer's latest answer in a map and the order of first sighting in a deque, with the
 * same peers in both.
 */
#include "app/swarm_task/held/held_peers.hpp"

#include <algorithm>

#include "core/node/held_codec.hpp"

namespace corvetail::app::swarm_task {

void HeldPeers::identified(const p2p::PeerId& peer, std::span<const std::string> protocols) {
  const bool lists = std::find(protocols.begin(), protocols.end(), core::kHeldProtocol) != protocols.end();
  auto [found, fresh] = answers_.insert_or_assign(peer, lists);
  // A repeated identify replaces the answer but keeps the peer's place, so it is not queued twice.
  if (!fresh) return;
  order_.push_back(peer);
  if (order_.size() <= kCapacity) return;
  answers_.erase(order_.front());
  order_.pop_front();
}

bool HeldPeers::answers(const p2p::PeerId& peer) const {
  auto found = answers_.find(peer);
  return found != answers_.end() && found->second;
}

}  // namespace corvetail::app::swarm_task
