#pragma once
// CircuitRoutes: the relays through which the node itself can be reached, offered as extra
// routes whenever it dials a known peer. Each relayed listen address of the node contributes
// its relay-circuit prefix (the address cut right after its first /p2p-circuit); a dial to
// peer P is offered every prefix followed by /p2p/P, except through P itself. Priority
// peers are dialled only at their own addresses.
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "p2p/swarm/behaviour.hpp"

namespace corvetail::core {

using PeerPredicate = std::function<bool(const p2p::PeerId&)>;

/// The address up to and including its first /p2p-circuit component; none without one.
std::optional<p2p::Multiaddr> relay_circuit_prefix(const p2p::Multiaddr& address);

class CircuitRoutes {
 public:
  /// Replaces any earlier predicate; peers it accepts get no relay routes.
  void set_priority(PeerPredicate priority) { priority_ = std::move(priority); }

  /// Follows the node's relayed listen addresses; every other notification is ignored.
  void on_swarm_event(const p2p::FromSwarm& event);

  /// The relay routes to `peer`, in the order of the prefix set; none without a peer.
  std::vector<p2p::Multiaddr> handle_pending_outbound_connection(const std::optional<p2p::PeerId>& peer) const;

  /// Ordered by the addresses' bytes, each prefix once.
  const std::set<p2p::Multiaddr>& routes() const { return routes_; }

 private:
  PeerPredicate priority_;
  std::set<p2p::Multiaddr> routes_;
};

}  // namespace corvetail::core
