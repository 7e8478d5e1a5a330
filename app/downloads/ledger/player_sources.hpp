#pragma once
// The sources serving the part of a video the player needs now, for the layer that fetches HLS
// pieces: from the seek router's recent facts and the chunk ledger's sent requests.
#include <cstdint>
#include <set>
#include <string_view>

#include "app/downloads/ledger/chunk_ledger.hpp"

namespace corvetail::app::downloads {

class HeadStartRegistry;
class SeekRouter;

/// What part of the object the player needs.
enum class PlayerNeed : std::uint8_t {
  Recent = 0,   // the recent seek ranges
  Segment = 1,  // the byte range recorded for a segment (`key`), else the recent seek ranges
  None = 2,
};

/// Empty while the object has a head start, for `None`, and whenever the needed range is too
/// long to say who serves it (a segment over 12 MiB, recent seeks over 2 MiB in all).
std::set<p2p::PeerId> ledger_player_sources(const ChunkLedger& ledger, const HeadStartRegistry& head_starts,
                                            const SeekRouter& router, std::string_view cid, PlayerNeed need,
                                            std::uint64_t key, Instant now);

}  // namespace corvetail::app::downloads
