/*
 * Answers whether plaintext ranges are on disk, from a chunk map when there is one and from the
 * gapless prefix otherwise. missing filters ranges through covers, and the two free functions
 * build the value from a whole file or a download's status.
 */
#include "app/media_server/segments/byte_availability.hpp"

#include <algorithm>

#include "core/crypto/media_object.hpp"

namespace corvetail::app {

bool ByteAvailability::covers(std::uint64_t start, std::uint64_t end) const {
  if (start >= end) return true;
  if (total_size < end) return false;
  if (!chunk_map) return prefix_len >= end;
  // Keeps a chunk size of 0 from dividing by zero.
  const std::uint64_t size = std::max<std::uint64_t>(chunk_size, 1);
  // The end is exclusive, hence end - 1: with chunks of 1000, [999, 1001) needs chunks 0 and 1,
  // but [0, 1000) only chunk 0.
  const std::uint64_t first = start / size, last = (end - 1) / size;
  if (last >= chunk_map->size()) return false;
  return std::all_of(chunk_map->begin() + static_cast<std::ptrdiff_t>(first),
                     chunk_map->begin() + static_cast<std::ptrdiff_t>(last) + 1, [](std::uint8_t f) { return f != 0; });
}

std::vector<PlainRange> ByteAvailability::missing(const std::vector<PlainRange>& ranges) const {
  std::vector<PlainRange> out;
  for (const PlainRange& range : ranges) {
    if (range.first < range.second && !covers(range)) out.push_back(range);
  }
  return out;
}

ByteAvailability whole_file_availability(std::uint64_t length) {
  return ByteAvailability{.chunk_map = std::nullopt, .total_size = length, .chunk_size = kWholeFileChunkSize, .prefix_len = length};
}

ByteAvailability availability_of(const PartialStatus& status, bool sealed) {
  // A stored size of 1016 gives 1000; one no larger than the tag gives 0 instead of wrapping.
  const std::uint64_t tag = sealed ? core::kMediaTagSize : 0;
  return ByteAvailability{.chunk_map = status.chunk_map,
                          .total_size = status.total_size > tag ? status.total_size - tag : 0,
                          .chunk_size = status.chunk_size,
                          .prefix_len = status.bytes_received};
}

}  // namespace corvetail::app
