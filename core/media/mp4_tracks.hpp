#pragma once
// The audio and video tracks of an MP4 and the exact place, size, duration and kind of every
// sample, read from the file's moov. The bytes come from other nodes: a track whose tables are
// broken or inconsistent is left out, and nothing is read past the box that holds a table.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/mp4_boxes.hpp"
#include "core/media/mp4_tables.hpp"

namespace corvetail::core {

struct Mp4Sample {
  std::uint64_t offset = 0;  ///< file offset of the sample's bytes
  std::uint32_t size = 0;
  std::uint32_t duration = 0;  ///< in the track's timescale
  /// The ctts value's 32 bits as stored (signed when the ctts is version 1); written back as is.
  std::uint32_t composition_offset = 0;
  bool sync = false;
  bool operator==(const Mp4Sample&) const = default;
};

struct Mp4Track {
  Bytes sample_description;  ///< the whole stsd box, header included
  std::vector<Mp4Sample> samples;  ///< decoding order
  std::uint32_t track_id = 0;
  std::uint32_t timescale = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool audio = false;
};

/// A uniform-size stsz states its sample count in four bytes; a track that declares more
/// samples than this is left out, so a tiny table cannot make a node list billions of samples.
/// (At 60 pictures a second this is over 77 hours of video.)
inline constexpr std::uint32_t kMaxUniformSizeSamples = 1u << 24;

/// The tracks of the "trak" boxes of `moov`, in order; broken tracks are left out. Fails only
/// when the moov's own children cannot be read.
Result<std::vector<Mp4Track>> parse_tracks(ByteView buffer, const BoxHeader& moov);

/// The display size of the largest video picture of a whole file; nothing when unreadable.
std::optional<PictureSize> mp4_video_dimensions(ByteView file);
/// The same of a file of `size` bytes read by ranges: only the box headers and the moov are
/// read, and nothing comes of a moov longer than `moov_read_cap`.
std::optional<PictureSize> mp4_video_dimensions(std::uint64_t size, const RangeRead& read, std::uint64_t moov_read_cap);

struct SampleTableBoxes {
  BoxHeader stts, stsc, stsz;
  std::optional<BoxHeader> stco{}, co64{}, stss{}, ctts{};
};

/// The samples described by one track's tables. Fails with "no stco or co64" without a chunk
/// offset table, and with the name of the table whose entries do not fit its box.
Result<std::vector<Mp4Sample>> build_sample_table(ByteView buffer, const SampleTableBoxes& boxes);

}  // namespace corvetail::core
