#pragma once
// Which plaintext bytes of a media object are on disk: a presence flag per chunk, or a prefix
// without gaps. Every decision of the HLS piece builders about missing bytes goes through it.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/media_server/segments/partial_download_view.hpp"

namespace corvetail::app {

inline constexpr std::uint64_t kWholeFileChunkSize = 2 * 1024 * 1024;

struct ByteAvailability {
  std::optional<std::vector<std::uint8_t>> chunk_map;  ///< nonzero = chunk present
  std::uint64_t total_size = 0;   ///< plaintext length (a sealed object's stored length - 16)
  std::uint64_t chunk_size = kWholeFileChunkSize;
  std::uint64_t prefix_len = 0;   ///< bytes present from 0 without a gap, used without a map

  /// Whether every byte of [start, end) is present; an empty range always is.
  bool covers(std::uint64_t start, std::uint64_t end) const;
  bool covers(PlainRange range) const { return covers(range.first, range.second); }
  /// The non-empty ranges of `ranges`, in order, that are not wholly present.
  std::vector<PlainRange> missing(const std::vector<PlainRange>& ranges) const;
};

/// The availability of a whole file of `length` plaintext bytes.
ByteAvailability whole_file_availability(std::uint64_t length);

/// The availability a download status gives; `sealed` takes the tag off the total size.
ByteAvailability availability_of(const PartialStatus& status, bool sealed);

}  // namespace corvetail::app
