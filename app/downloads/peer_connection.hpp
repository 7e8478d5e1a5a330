#pragma once
// What a peer's connection does to the downloads, on the network task as it opens. When it is
// one of his returns (sources/holder_returns.hpp), the chunk ledger first forgets the backoff
// his absence earned, so that what the lanes ask him first meets none; then his parks lift
// (sources/park_lift.hpp) and the lanes take up at once what waits for him. A connection
// within seconds of his previous one is the same return and does none of it.
#include <cstddef>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
class ActiveDownloadBoard;
}

namespace corvetail::app::downloads {

struct DownloadParts;

/// The number of objects hinted for re-enqueueing (0 for a connection that is no return).
std::size_t take_peer_connection(const DownloadParts& parts, const ActiveDownloadBoard& board, const p2p::PeerId& peer,
                                 p2p::Instant now);

}  // namespace corvetail::app::downloads
