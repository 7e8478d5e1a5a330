/*
 * Works out the byte ranges of a chunk that still have to be requested, by taking the range
 * buffer's missing pieces and cutting the ledger's ranges out of them. cut_out_held does the
 * subtraction for both request functions; first_chunk_range passes it nothing in flight.
 */
#include "app/downloads/express/chunk_ranges.hpp"

#include <algorithm>
#include <tuple>

#include "app/downloads/background/chunk_plan.hpp"

namespace corvetail::app::downloads {

std::vector<AskedRange> cut_out_held(const std::vector<ByteRange>& pieces, std::vector<ChunkHolder> held) {
  // The cursor below moves only forwards, so the held ranges must come in order of their start.
  std::sort(held.begin(), held.end(),
            [](const auto& a, const auto& b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
  std::vector<AskedRange> left;
  for (const auto& [start, end] : pieces) {
    // For the piece [0, 100) with [20, 40) and [30, 60) held, {0, 20} is pushed, the overlap moves
    // the cursor to 60 without a push, and the rest is {60, 40}.
    auto cursor = start;
    for (const auto& range : held) {
      if (range.end <= cursor || range.start >= end) continue;
      if (range.start > cursor) left.push_back(AskedRange{cursor, range.start - cursor});
      cursor = std::max(cursor, range.end);
      if (cursor >= end) break;
    }
    if (cursor < end) left.push_back(AskedRange{cursor, end - cursor});
  }
  return left;
}

std::vector<AskedRange> chunk_request_ranges(const DownloadJob& job, std::uint64_t chunk,
                                             const std::vector<ChunkHolder>& in_flight, const RangeBuffer& buffer,
                                             std::uint64_t chunk_size) {
  const auto length = chunk_length(chunk, job.total_size, chunk_size);
  return cut_out_held(buffer.chunk_missing_ranges(job.cid, chunk, length), in_flight);
}

std::optional<AskedRange> first_chunk_range(const DownloadJob& job, std::uint64_t chunk, const RangeBuffer& buffer,
                                            std::uint64_t chunk_size) {
  auto ranges = chunk_request_ranges(job, chunk, {}, buffer, chunk_size);
  if (ranges.empty()) return std::nullopt;
  return ranges.front();
}

bool is_whole_chunk(std::uint64_t offset, std::uint64_t length, std::uint64_t total_size, std::uint64_t chunk_size) {
  // Testing the offset against the size first keeps the unsigned subtraction from wrapping. With a
  // size of 250 and chunks of 100, offset 200 needs 50 bytes, not 100.
  return offset % chunk_size == 0 && offset < total_size && length >= std::min(total_size - offset, chunk_size);
}

}  // namespace corvetail::app::downloads
