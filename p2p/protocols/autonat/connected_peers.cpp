#include "p2p/protocols/autonat/connected_peers.hpp"

#include "p2p/protocols/autonat/address_ips.hpp"

namespace corvetail::p2p::autonat {

std::optional<Multiaddr> ConnectedPeers::qualified_address(const ConnectionEndpoint& endpoint) const {
  const Multiaddr& remote = remote_address(endpoint);
  for (const auto& component : remote) {
    if (std::holds_alternative<proto::P2pCircuit>(component)) return std::nullopt;
  }
  if (endpoint.is_relayed()) return std::nullopt;
  if (only_global_ips_ && !is_global_ip(remote)) return std::nullopt;
  return remote;
}

void ConnectedPeers::established(const PeerId& peer, ConnectionId id, const ConnectionEndpoint& endpoint) {
  peers_[peer][id] = qualified_address(endpoint);
}

void ConnectedPeers::closed(const PeerId& peer, ConnectionId id) {
  auto found = peers_.find(peer);
  if (found == peers_.end()) return;
  found->second.erase(id);
  if (found->second.empty()) peers_.erase(found);
}

void ConnectedPeers::address_changed(const PeerId& peer, ConnectionId id, const ConnectionEndpoint& old_endpoint,
                                     const ConnectionEndpoint& new_endpoint) {
  if (old_endpoint.is_relayed() && new_endpoint.is_relayed()) return;
  auto found = peers_.find(peer);
  if (found == peers_.end()) return;  // a connection this table never saw keeps out of it
  found->second[id] = qualified_address(new_endpoint);
}

std::optional<Multiaddr> ConnectedPeers::observed_address(const PeerId& peer) const {
  auto found = peers_.find(peer);
  if (found == peers_.end()) return std::nullopt;
  for (const auto& [id, address] : found->second) {
    if (address) return address;
  }
  return std::nullopt;
}

std::vector<PeerId> ConnectedPeers::qualified_peers() const {
  std::vector<PeerId> out;
  for (const auto& [peer, connections] : peers_) {
    for (const auto& [id, address] : connections) {
      if (address) {
        out.push_back(peer);
        break;
      }
    }
  }
  return out;
}

std::vector<Protocol> ConnectedPeers::qualified_ips(const PeerId& peer) const {
  std::vector<Protocol> out;
  auto found = peers_.find(peer);
  if (found == peers_.end()) return out;
  for (const auto& [id, address] : found->second) {
    if (!address) continue;
    if (auto ip = first_ip(*address)) out.push_back(*ip);
  }
  return out;
}

}  // namespace corvetail::p2p::autonat
