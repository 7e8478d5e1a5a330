/*
 * Settles a late answer with the ledger: closes its request, then parks whatever bytes came.
 */
#include "app/downloads/jobs/late_chunk_reply.hpp"

namespace corvetail::app::downloads {

void keep_late_chunk_reply(ChunkLedger& ledger, const std::string& cid, std::uint64_t offset, std::uint64_t length,
                           const p2p::PeerId& peer, Bytes bytes, std::uint8_t lane, Instant now) {
  const auto overdue = ledger.ledger_take_request(cid, offset, length);
  if (bytes.empty()) return;
  // The size is read before `bytes` is moved into the parked chunk.
  const auto kept = bytes.size();
  (void)ledger.ledger_park_late_chunk(LateChunk{cid, std::move(bytes), now, overdue, offset, kept, peer, lane}, now);
}

}  // namespace corvetail::app::downloads
