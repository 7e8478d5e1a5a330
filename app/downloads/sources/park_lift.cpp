#include "app/downloads/sources/park_lift.hpp"

#include "app/downloads/download_parts.hpp"
#include "app/downloads/set_aside_downloads.hpp"

namespace corvetail::app::downloads {

std::size_t lift_parks_for_new_connection(NotFoundPark& park, SourceHub& hub, const p2p::PeerId& peer) {
  const auto lifted = park.lift_parks_on_new_peer(peer.to_base58());
  if (lifted.empty()) return 0;
  return hub.on_new_peer(peer, lifted);
}

std::size_t lift_parks_for_connection(const DownloadParts& parts, const ActiveDownloadBoard& board,
                                      const p2p::PeerId& peer) {
  // A first connection empties the park, so what waits for him is found on his later ones only.
  const auto hinted = lift_parks_for_new_connection(*parts.park, *parts.source_hub, peer);
  const auto waited = parts.park->lift_parks_of_holder(peer);
  if (waited.empty()) return hinted;
  return hinted + parts.source_hub->on_holder_back(peer, waited, [&](std::string_view cid) {
           return parked_for_a_lane(board, parts, std::string(cid));
         });
}

}  // namespace corvetail::app::downloads
