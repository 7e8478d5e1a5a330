/*
 * Lets the return test gate the rest: any other connection leaves ledger, parks and lanes
 * untouched, while a return yields the count from lifting the parks once the lanes are told.
 */
#include "app/downloads/peer_connection.hpp"

#include "app/downloads/download_parts.hpp"
#include "app/downloads/sources/park_lift.hpp"

namespace corvetail::app::downloads {

std::size_t take_peer_connection(const DownloadParts& parts, const ActiveDownloadBoard& board, const p2p::PeerId& peer,
                                 p2p::Instant now) {
  if (!parts.returns->connected(peer, now)) return 0;
  parts.ledger->ledger_source_back(peer, now);
  const auto hinted = lift_parks_for_connection(parts, board, peer);
  tell_holder_back(parts.lanes, peer);
  return hinted;
}

}  // namespace corvetail::app::downloads
