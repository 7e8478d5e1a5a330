#pragma once
// What a connection does to the parks: a peer's first connection in this run lifts every
// not-found park, and the source hub hints those of the lifted objects still wanted.
#include "app/downloads/sources/not_found_park.hpp"
#include "app/downloads/sources/source_hub.hpp"

namespace corvetail::app::downloads {

/// The number of objects hinted for re-enqueueing (0 on any later connection of the peer).
std::size_t lift_parks_for_new_connection(NotFoundPark& park, SourceHub& hub, const p2p::PeerId& peer);

}  // namespace corvetail::app::downloads
