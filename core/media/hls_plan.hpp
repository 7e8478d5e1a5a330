#pragma once
// A whole MP4 turned into HLS: the init segment, media segments each closed at the first video
// sync sample after four seconds of video, and a VOD playlist naming every piece by its SHA-256.
// Every node holding the same file builds the same bytes, so pieces can come from any holder.
#include <functional>
#include <string>
#include <vector>

#include "core/media/hls_segment.hpp"
#include "core/media/range_read.hpp"

namespace corvetail::core {

struct HlsPlan {
  Bytes init;
  std::vector<HlsSegment> segments;  ///< playback order
  std::string playlist;
  std::vector<std::string> segment_hashes;  ///< lower-case hex SHA-256 of each segment
  std::string init_hash;
};

/// Fails with "no moov box found", "no usable tracks in MP4", "no video track", the texts of
/// `check_hls_source`, a box failure of the top-level boxes, or a segment's sample failure.
Result<HlsPlan> build_hls_plan(ByteView file);

/// Takes each media segment's bytes as soon as it is cut, in playback order.
using HlsSegmentSink = std::function<void(Bytes segment)>;

/// The same plan, but every segment's bytes go to `sink` (when given) instead of into the plan,
/// whose segments keep their index and duration only: a long video is cut while one segment at
/// a time is held. A failure can come after some segments went to the sink.
Result<HlsPlan> build_hls_plan(ByteView file, const HlsSegmentSink& sink);

/// The same plan of a file of `size` bytes read by ranges: only the top-level box headers, the
/// ftyp and moov (together at most `index_read_cap` bytes, else it fails) and each segment's
/// samples are read, and every segment goes to `sink` as in the form above. Memory holds the
/// index, its tables and one segment, whatever the file's size. A failed read fails the plan.
Result<HlsPlan> build_hls_plan(std::uint64_t size, const RangeRead& read, std::uint64_t index_read_cap,
                               const HlsSegmentSink& sink);

/// The checks every node applies before planning a video, whole or partial, so that all refuse
/// the same files with the same text: a moov with a 64-bit size header, an ftyp whose size
/// says "to the end of the file" (the init puts the moov behind it, where that ftyp would
/// swallow it), a video track with timescale 0, samples that share bytes (more sample bytes than
/// the file can hold below the furthest sample end), which would let a small file demand
/// segments of any size, and video samples ending past the file's `file_size` bytes, which
/// would let a few table bytes declare millions of segments no file holds.
Result<void> check_hls_source(const std::optional<BoxHeader>& ftyp, const BoxHeader& moov,
                              const std::vector<Mp4Track>& tracks, std::uint64_t file_size);

/// The first track that is not audio, if any.
const Mp4Track* first_video_track(const std::vector<Mp4Track>& tracks);

/// The playlist text; a target duration of 0 is written as 1.
std::string build_vod_playlist(const std::string& init_hash, const std::vector<HlsSegment>& segments,
                               const std::vector<std::string>& segment_hashes, std::uint32_t target_duration);

/// The hex SHA-256 naming an HLS piece.
std::string hls_piece_hash(ByteView bytes);

}  // namespace corvetail::core
