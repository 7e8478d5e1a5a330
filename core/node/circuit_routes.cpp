#include "core/node/circuit_routes.hpp"

#include <variant>

namespace corvetail::core {

namespace {

bool is_circuit(const p2p::Protocol& component) { return std::holds_alternative<p2p::proto::P2pCircuit>(component); }

/// The peer of the last /p2p component before the prefix's /p2p-circuit, if any.
std::optional<p2p::PeerId> relay_of(const p2p::Multiaddr& prefix) {
  std::optional<p2p::PeerId> relay;
  for (const auto& component : prefix) {
    if (is_circuit(component)) break;
    if (const auto* p2p = std::get_if<p2p::proto::P2p>(&component)) relay = p2p->peer;
  }
  return relay;
}

}  // namespace

std::optional<p2p::Multiaddr> relay_circuit_prefix(const p2p::Multiaddr& address) {
  p2p::Multiaddr prefix;
  for (const auto& component : address) {
    prefix.push(component);
    if (is_circuit(component)) return prefix;
  }
  return std::nullopt;
}

void CircuitRoutes::on_swarm_event(const p2p::FromSwarm& event) {
  if (const auto* added = event.get<p2p::FromSwarm::NewListenAddr>()) {
    if (auto prefix = relay_circuit_prefix(added->address)) routes_.insert(std::move(*prefix));
  } else if (const auto* expired = event.get<p2p::FromSwarm::ExpiredListenAddr>()) {
    // One entry per prefix: the expiry of any address with it removes it.
    if (auto prefix = relay_circuit_prefix(expired->address)) routes_.erase(*prefix);
  }
}

std::vector<p2p::Multiaddr> CircuitRoutes::handle_pending_outbound_connection(
    const std::optional<p2p::PeerId>& peer) const {
  std::vector<p2p::Multiaddr> proposed;
  if (!peer || (priority_ && priority_(*peer))) return proposed;
  for (const auto& prefix : routes_) {
    if (relay_of(prefix) == peer) continue;
    proposed.push_back(prefix.with(p2p::proto::P2p{*peer}));
  }
  return proposed;
}

}  // namespace corvetail::core
