#pragma once
// Opening one express request for a range of a download in the chunk ledger, which picks the
// source among the download's; the lane then sends it. The range is flagged partial unless it
// is exactly one whole chunk. A tail request (the chunk right after the one the download's
// urgent request is bringing) is marked to the ledger as backing that request up, so a source
// standing by for the urgent request may still take it.
#include <cstdint>
#include <vector>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/transfer/asked_range.hpp"

namespace corvetail::app::downloads {

/// A request the ledger opened, for the lane to send.
struct RangeRequest {
  AskedRange range;
  Opened opened;
};

OpenOutcome ledger_request_chunk(ChunkLedger& ledger, const DownloadJob& job, const std::vector<p2p::PeerId>& sources,
                                 AskedRange range, std::uint8_t urgency, bool tail, std::uint64_t chunk_size,
                                 p2p::Instant now);

}  // namespace corvetail::app::downloads
