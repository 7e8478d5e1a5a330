#pragma once
// HLS for a video only partly on disk: the tables of its moov, its segment boundaries, the
// file range each segment needs and the ranges that hold the ftyp and moov. With a layout a
// node knows which bytes to fetch, and builds the init segment and each media segment as soon
// as their bytes are present, byte-identical to the pieces of the whole file's plan.
#include <optional>
#include <utility>
#include <vector>

#include "core/media/hls_plan.hpp"

namespace corvetail::core {

using FileRange = std::pair<std::uint64_t, std::uint64_t>;  ///< [start, end) file offsets

struct HlsLayout {
  std::vector<Mp4Track> tracks;
  std::vector<std::size_t> boundaries;
  std::vector<FileRange> segment_ranges;  ///< (0, 0) for a segment without samples
  std::vector<FileRange> needed_ranges;   ///< where the ftyp and moov lie
};

/// A layout from the first bytes of a file of `file_size` bytes; fails with "moov no cabe en el
/// prefijo" while no complete moov is among the top-level boxes read. Every layout applies
/// `check_hls_source`, as the whole file's plan does.
Result<HlsLayout> parse_mp4_prefix(ByteView prefix, std::uint64_t file_size);

struct BoxAt {
  std::uint64_t offset = 0;  ///< file offset of the box
  ByteView bytes;            ///< exactly the box
};

/// A layout from the ftyp (optional) and moov boxes of a file of `file_size` bytes, fetched by
/// their byte ranges.
Result<HlsLayout> hls_layout_from_boxes(const std::optional<BoxAt>& ftyp, const BoxAt& moov, std::uint64_t file_size);

/// The layout of the ftyp (if any) and moov inside `buffer`, with the given needed ranges.
Result<HlsLayout> build_hls_layout(ByteView buffer, const std::optional<BoxHeader>& ftyp, const BoxHeader& moov,
                                   std::vector<FileRange> needed_ranges, std::uint64_t file_size);

std::vector<FileRange> hls_needed_ranges(const HlsLayout& layout);
std::uint64_t hls_needed_bytes(const HlsLayout& layout);
/// An estimate of the layout's memory, for budgeting layouts kept at once.
std::uint64_t hls_layout_size(const HlsLayout& layout);

/// The init segment once `bytes` (the file's beginning, or ftyp then moov bytes as given to
/// `hls_layout_from_boxes`) hold the needed ranges; nothing before.
std::optional<Bytes> hls_init_from_prefix(const HlsLayout& layout, ByteView bytes);

/// Segment `index` (zero-based) from `bytes` beginning at file offset `base`, once they cover
/// the segment's range; nothing before, or for an index without a segment.
std::optional<HlsSegment> build_hls_segment(const HlsLayout& layout, std::size_t index, ByteView bytes,
                                            std::uint64_t base);

}  // namespace corvetail::core
