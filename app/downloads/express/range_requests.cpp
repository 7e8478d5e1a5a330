/*
 * Turns a byte range of a download into the ledger's request spec and returns the ledger's answer
 * as it is, opened or refused; nothing is sent from here.
 */
#include "app/downloads/express/range_requests.hpp"

#include "app/downloads/express/chunk_ranges.hpp"

namespace corvetail::app::downloads {

OpenOutcome ledger_request_chunk(ChunkLedger& ledger, const DownloadJob& job, const std::vector<p2p::PeerId>& sources,
                                 AskedRange range, std::uint8_t urgency, bool tail, std::uint64_t chunk_size,
                                 p2p::Instant now) {
  // The chunk is the one holding the range's first byte: with 1,000-byte chunks, offset 2,500
  // gives chunk 2.
  const ChunkRequestSpec spec{job.cid,
                              range.offset / chunk_size,
                              range.offset,
                              range.length,
                              kLaneExpress,
                              urgency,
                              !is_whole_chunk(range.offset, range.length, job.total_size, chunk_size),
                              tail};
  return ledger.ledger_open_request(sources, spec, now);
}

}  // namespace corvetail::app::downloads
