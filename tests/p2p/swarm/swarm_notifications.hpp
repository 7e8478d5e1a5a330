#pragma once
// Builds the swarm's notifications for tests of behaviours that follow them.
#include "p2p/swarm/behaviour.hpp"

namespace corvetail::p2p::testing {

template <class Target>
struct Notifier {
  Target& target;
  Multiaddr address;
  std::optional<PeerId> no_peer;  // always empty

  ConnectionEndpoint endpoint(bool dialer) const {
    if (dialer) return ConnectedPoint::Dialer{address, Endpoint::Dialer, PortUse::Reuse};
    return ConnectedPoint::Listener{address, address};
  }
  auto established(ConnectionId id, const PeerId& peer, bool dialer) {
    auto ep = endpoint(dialer);
    return target.on_swarm_event(FromSwarm::ConnectionEstablished{peer, id, ep, {}, 0});
  }
  auto closed(ConnectionId id, const PeerId& peer, bool dialer) {
    auto ep = endpoint(dialer);
    return target.on_swarm_event(FromSwarm::ConnectionClosed{peer, id, ep, nullptr, 0});
  }
  auto dial_failure(ConnectionId id, const std::optional<PeerId>& peer, const DialError& error) {
    return target.on_swarm_event(FromSwarm::DialFailure{peer, id, error});
  }
  auto listen_failure(ConnectionId id) {
    ListenError error = ListenError::Aborted{};
    return target.on_swarm_event(FromSwarm::ListenFailure{no_peer, address, address, error, id});
  }
  auto confirmed(const Multiaddr& a) { return target.on_swarm_event(FromSwarm::ExternalAddrConfirmed{a}); }
  auto expired(const Multiaddr& a) { return target.on_swarm_event(FromSwarm::ExternalAddrExpired{a}); }
  auto new_listen_addr(const Multiaddr& a) { return target.on_swarm_event(FromSwarm::NewListenAddr{ListenerId{1}, a}); }
  auto expired_listen_addr(const Multiaddr& a) {
    return target.on_swarm_event(FromSwarm::ExpiredListenAddr{ListenerId{1}, a});
  }
  auto peer_external_addr(const PeerId& peer, const Multiaddr& a) {
    return target.on_swarm_event(FromSwarm::PeerExternalAddr{peer, a});
  }
};

template <class Target>
Notifier<Target> notifier(Target& target) {
  return Notifier<Target>{target, *Multiaddr::parse("/ip4/198.51.100.1/tcp/4001"), std::nullopt};
}

}  // namespace corvetail::p2p::testing
