#include "app/downloads/sources/park_lift.hpp"

namespace corvetail::app::downloads {

std::size_t lift_parks_for_new_connection(NotFoundPark& park, SourceHub& hub, const p2p::PeerId& peer) {
  const auto lifted = park.lift_parks_on_new_peer(peer.to_base58());
  if (lifted.empty()) return 0;
  return hub.on_new_peer(peer, lifted);
}

}  // namespace corvetail::app::downloads
