#pragma once
// What a connection does to the parks. A peer's first connection in this run lifts every park,
// and the source hub hints those of the lifted objects still wanted. A later one (he is back:
// his program restarted, his link came again) lifts only the parks that wait for him, and those
// still wanted go back to a lane: of interest or wanted by the hub, or held parked by a lane.
// Each lifted park is gone, so a connection lifts it once; the work is bounded by the park's.
#include "app/downloads/sources/not_found_park.hpp"
#include "app/downloads/sources/source_hub.hpp"

namespace corvetail::app {
class ActiveDownloadBoard;
}

namespace corvetail::app::downloads {

struct DownloadParts;

/// The number of objects hinted for re-enqueueing (0 on any later connection of the peer).
std::size_t lift_parks_for_new_connection(NotFoundPark& park, SourceHub& hub, const p2p::PeerId& peer);

/// Both rules for a connection of `peer`: the number of objects hinted for re-enqueueing.
std::size_t lift_parks_for_connection(const DownloadParts& parts, const ActiveDownloadBoard& board,
                                      const p2p::PeerId& peer);

}  // namespace corvetail::app::downloads
