#pragma once
// Puts an address into a shared listen-address set the way the swarm does: as a new listen
// address event.
#include "p2p/protocols/mdns/listen_address_set.hpp"

namespace corvetail::p2p::testing {

inline void add_listen_address(ListenAddressSet& set, const Multiaddr& address) {
  set.on_swarm_event(FromSwarm::NewListenAddr{ListenerId{1}, address});
}

}  // namespace corvetail::p2p::testing
