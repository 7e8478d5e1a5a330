#pragma once
// What of one chunk is still to ask for: the chunk less what the range buffer holds and less
// the ranges already asked of (or just answered by) a source, as ascending stretches. With
// nothing buffered and nothing asked it is the whole chunk as one range.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/seeking/range_buffer.hpp"
#include "app/downloads/transfer/asked_range.hpp"

namespace corvetail::app::downloads {

/// The ledger's view of one content id: per chunk, the ranges asked or just answered.
using InFlightByChunk = std::map<std::uint64_t, std::vector<ChunkHolder>>;

/// Each [start, end) piece less the held ranges, ascending.
std::vector<AskedRange> cut_out_held(const std::vector<ByteRange>& pieces, std::vector<ChunkHolder> held);

std::vector<AskedRange> chunk_request_ranges(const DownloadJob& job, std::uint64_t chunk,
                                             const std::vector<ChunkHolder>& in_flight, const RangeBuffer& buffer,
                                             std::uint64_t chunk_size);

/// The first range of the chunk's parts not buffered, whatever is in flight.
std::optional<AskedRange> first_chunk_range(const DownloadJob& job, std::uint64_t chunk, const RangeBuffer& buffer,
                                            std::uint64_t chunk_size);

/// The range is exactly one whole chunk: aligned, below the size, and reaching the chunk's end.
bool is_whole_chunk(std::uint64_t offset, std::uint64_t length, std::uint64_t total_size, std::uint64_t chunk_size);

}  // namespace corvetail::app::downloads
