#pragma once
// Fragmented-MP4 media segments rebuilt from an ordinary MP4's tracks. Every byte is fixed by
// the source file alone (no clock, no encoder name), so every node holding the same video
// rebuilds the same segment and it can be checked by its hash wherever it was fetched from.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/media/mp4_tracks.hpp"

namespace corvetail::core {

struct HlsSegment {
  Bytes bytes;  ///< a moof box followed by an mdat box
  double duration = 0;  ///< seconds of video
  std::uint32_t index = 0;  ///< zero-based: the sequence number minus one
};

/// Video sample indexes starting with 0 and ending with the sample count: a segment closes
/// before the first sync sample that follows at least four seconds of video.
std::vector<std::size_t> hls_segment_boundaries(const Mp4Track& video);

/// The samples one segment carries: video samples [video_first, video_end) and the audio
/// samples whose start times fall in the same time window, with the decode times they start at.
struct SegmentSamples {
  const Mp4Track* video = nullptr;
  const Mp4Track* audio = nullptr;  ///< null without an audio track
  std::size_t video_first = 0, video_end = 0;
  std::size_t audio_first = 0, audio_end = 0;  ///< empty window when equal
  std::uint64_t video_base = 0, video_length = 0, audio_base = 0;
};

/// Where a walk over the segments in order stands: the next video sample and the decode time it
/// starts at, and the same for audio. Each segment's samples are then found from where the one
/// before ended, not from the start of the tracks, so that cutting n segments costs one pass
/// over the samples instead of n.
struct SegmentWalk {
  std::size_t video_sample = 0;
  std::uint64_t video_time = 0;
  std::size_t audio_sample = 0;
  std::uint64_t audio_time = 0;
};

/// Video = the first track that is not audio, audio = the first audio track. Fails when there
/// is no video track or the sample range is not one of the video track's. With a `walk` standing
/// at `first`, starts from there and moves it to `end`; the samples are the same as without.
Result<SegmentSamples> select_segment_samples(const std::vector<Mp4Track>& tracks, std::size_t first, std::size_t end,
                                              SegmentWalk* walk = nullptr);

/// The segment of video samples [first, end) with sequence number `sequence`. `bytes` holds the
/// file from offset `base` on; a sample outside them fails with its range. `walk` as above.
Result<HlsSegment> build_media_segment(ByteView bytes, std::uint64_t base, const std::vector<Mp4Track>& tracks,
                                       std::size_t first, std::size_t end, std::uint32_t sequence,
                                       SegmentWalk* walk = nullptr);

/// Appends one sample's bytes to `out`, or fails saying why they cannot be had.
using SampleBytes = std::function<Result<void>(const Mp4Sample& sample, Bytes& out)>;

/// The same segment with each sample's bytes asked of `sample_bytes`, in the segment's order;
/// no more than `available` bytes (what the source holds) are reserved ahead of them.
Result<HlsSegment> build_media_segment(const SampleBytes& sample_bytes, std::uint64_t available,
                                       const std::vector<Mp4Track>& tracks, std::size_t first, std::size_t end,
                                       std::uint32_t sequence, SegmentWalk* walk = nullptr);

/// A "traf" box: tfhd (base offsets are the moof), tfdt, trun with a data offset of 0.
Bytes build_traf(std::uint32_t track_id, std::span<const Mp4Sample> samples, std::uint64_t base_decode_time, bool video);

/// Writes `value` as the data offset of the trun of track `track_id`'s traf, in place.
void set_trun_data_offset(Bytes& segment, std::uint32_t track_id, std::uint32_t value);

/// 32-bit size (payload + 8), the four-character type, the payload.
Bytes make_box(std::string_view type, ByteView payload);

}  // namespace corvetail::core
