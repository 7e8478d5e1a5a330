#pragma once
// The number tables inside the boxes of an MP4 track: the track header's matrix and picture
// size, sample sizes, chunk offsets and sample-to-chunk runs. Each reader takes a box payload
// (starting at the full box's version byte) and gives nothing when a value it would take lies
// outside that payload: a table whose count reaches past its box makes the track unusable, and
// nothing is read beyond the box.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// `count` values at start, start + step, …; nothing when one of them is out of the bytes.
std::optional<std::vector<std::uint32_t>> read_u32_strided(ByteView bytes, std::size_t start, std::size_t count,
                                                           std::size_t step);
/// Sample sizes i … n-1 of an stsz payload (32-bit values from offset 12).
std::optional<std::vector<std::uint32_t>> read_stsz_sizes(ByteView payload, std::size_t i, std::size_t n);
/// Chunk offsets i … n-1 of an stco payload (32-bit values from offset 8), widened.
std::optional<std::vector<std::uint64_t>> read_stco_offsets(ByteView payload, std::size_t i, std::size_t n);
/// Chunk offsets i … n-1 of a co64 payload (64-bit values from offset 8).
std::optional<std::vector<std::uint64_t>> read_co64_offsets(ByteView payload, std::size_t i, std::size_t n);
/// (first chunk, samples per chunk) of stsc entries i … n-1 (12-byte entries from offset 8).
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> read_stsc_runs(ByteView payload, std::size_t i,
                                                                                   std::size_t n);
/// The 32-bit value at `at`, when the payload holds it (entry counts, sample sizes).
std::optional<std::uint32_t> read_u32_at(ByteView payload, std::size_t at);

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

/// The integer parts of a tkhd's 16.16 width and height, swapped when its matrix turns the
/// picture by 90 or 270 degrees (a = d = 0 and b or c not 0); nothing for a short payload
/// (under 84 bytes in version 0, 96 in version 1).
std::optional<PictureSize> tkhd_dimensions(ByteView tkhd_payload);

}  // namespace corvetail::core
