#pragma once
// Dialing a peer at addresses the caller already holds. A dial that a behaviour refuses may
// be held back by the caller's dial budget to go out later instead of failing.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/swarm/swarm.hpp"

namespace corvetail::p2p {

struct DialOutcome {
  struct Dialed {};
  /// A behaviour refused the dial and the budget holds it; the refusal's text.
  struct Deferred {
    std::string reason;
  };
  struct Failed {
    DialError error;
  };
  std::variant<Dialed, Deferred, Failed> value;
};

/// Takes a refused dial of the peer at the addresses; whether it will go out later.
using HoldRefusedDial = std::function<bool(const PeerId& peer, std::vector<Multiaddr> addresses)>;

/// Dials `peer` at exactly `addresses` (the behaviours add none), under `condition`, with a
/// fresh connection id.
template <NetworkBehaviour B>
DialOutcome swarm_dial_with_addresses(Swarm<B>& swarm, const PeerId& peer, std::vector<Multiaddr> addresses,
                                      PeerCondition condition, const HoldRefusedDial& hold) {
  dial_opts::DialOpts opts;
  opts.peer_id = peer;
  opts.addresses = addresses;
  opts.condition = condition;
  opts.extend_addresses_through_behaviour = false;
  opts.role_override = Endpoint::Dialer;
  opts.port_use = PortUse::Reuse;
  auto dialed = swarm.dial(std::move(opts));
  if (dialed) return {DialOutcome::Dialed{}};
  if (const auto* denied = dialed.error().template get<DialError::Denied>()) {
    std::string reason = denied->cause.inner.message;
    if (hold(peer, std::move(addresses))) return {DialOutcome::Deferred{std::move(reason)}};
  }
  return {DialOutcome::Failed{std::move(dialed.error())}};
}

}  // namespace corvetail::p2p
