#pragma once
// Applying one finished whole-chunk request to its download: right-sized bytes go to the part
// writer, late duplicates and wrong sizes are dropped, refusals and failures are charged to the
// source, and the ledger's note of the reply is taken. Runs on the lane task that owns the job.
#include <cstdint>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/seeking/range_buffer.hpp"
#include "app/downloads/transfer/chunk_outcome.hpp"
#include "app/program/launch_args.hpp"

namespace corvetail::app::downloads {

/// The limit named in the line of a request that ended without an outcome.
inline constexpr std::uint64_t kChunkRequestLimitSeconds = 75;

/// What a chunk outcome is applied with besides the job.
struct ChunkReplyParts {
  ChunkLedger& ledger;
  RangeBuffer& range_buffer;
  const EmitEvent& emit;
  std::uint8_t lane = kLaneBackground;
  p2p::Instant now;
};

/// True only when the bytes went to the part writer. `chunk_size` must not be 0.
bool apply_chunk_reply(DownloadJob& job, std::uint64_t index, const p2p::PeerId& source, ChunkOutcome outcome,
                       std::uint64_t chunk_size, const ChunkReplyParts& parts);

/// Whether a failure text says the source will never serve the object.
bool refuses_for_good(std::string_view text);

}  // namespace corvetail::app::downloads
