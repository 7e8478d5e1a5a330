#pragma once
// The express lane's answer to a request that ran out of time: the request stays on the wire
// (a late answer still counts) and the same bytes are asked once more of whatever source the
// ledger picks, while the chunk is still missing, a piece's bytes are not all buffered, and the
// urgency is not "ahead" (3). A piece asked again counts against its segment window. Every
// expired request of the ledger, of any lane, gets its WARN line here.
#include <cstdint>
#include <string>
#include <vector>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/seeking/range_buffer.hpp"
#include "app/downloads/transfer/asked_range.hpp"
#include "app/downloads/transfer/segment_fetch.hpp"

namespace corvetail::app::downloads {

/// One request asked again: the position of its download in the active list, its chunk and
/// its bytes.
struct Redispatched {
  std::size_t download = 0;
  std::uint64_t chunk = 0;
  std::uint64_t length = 0;
  Opened opened;
  std::uint64_t offset = 0;
};

struct RedispatchPass {
  std::vector<std::string> lines;
  std::vector<Redispatched> opened;
};

/// Takes the ledger's expired requests and opens the re-dispatches; the lane sends them.
RedispatchPass redispatch_expired_express(const std::vector<DownloadJob>& active, ChunkLedger& ledger,
                                          const RangeBuffer& buffer, SegmentFetches& fetches, p2p::Instant now);

}  // namespace corvetail::app::downloads
