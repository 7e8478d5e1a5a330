#pragma once
// A chunk reply the lane can no longer use (its download ended or has not started) is not
// thrown away: its request leaves the ledger's accounting and its bytes go to the ledger's
// reserve of late replies, from which the download takes them when it runs again.
#include <cstdint>
#include <string>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

/// An empty `bytes` only ends the request.
void keep_late_chunk_reply(ChunkLedger& ledger, const std::string& cid, std::uint64_t offset, std::uint64_t length,
                           const p2p::PeerId& peer, Bytes bytes, std::uint8_t lane, Instant now);

}  // namespace corvetail::app::downloads
