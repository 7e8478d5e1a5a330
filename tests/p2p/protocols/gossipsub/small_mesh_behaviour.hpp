#pragma once
// A signing behaviour with the node's small mesh (2, between 1 and 4, no outbound minimum),
// on the manual test clock.
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/test_clock.hpp"

namespace corvetail::p2p::gossipsub {

inline Behaviour small_mesh_behaviour(std::shared_ptr<ManualTimerSource> clock) {
  return Behaviour::create(authenticity::Signed{Keypair::generate_ed25519()},
                           ConfigBuilder().mesh_n(2).mesh_n_low(1).mesh_n_high(4).mesh_outbound_min(0).build().value(),
                           std::move(clock))
      .value();
}

}  // namespace corvetail::p2p::gossipsub
