#include "core/media/hls_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/crypto/sha256.hpp"
#include "core/media/hls_init.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {

std::string hls_piece_hash(ByteView bytes) { return hex_encode(sha256(bytes)); }

const Mp4Track* first_video_track(const std::vector<Mp4Track>& tracks) {
  const auto found = std::find_if(tracks.begin(), tracks.end(), [](const Mp4Track& t) { return !t.audio; });
  return found == tracks.end() ? nullptr : &*found;
}

namespace {

const Mp4Track* first_audio_track(const std::vector<Mp4Track>& tracks) {
  const auto found = std::find_if(tracks.begin(), tracks.end(), [](const Mp4Track& t) { return t.audio; });
  return found == tracks.end() ? nullptr : &*found;
}

std::uint64_t sample_end(const Mp4Sample& sample) {
  return sample.offset > UINT64_MAX - sample.size ? UINT64_MAX : sample.offset + sample.size;
}

}  // namespace

Result<void> check_hls_source(const std::optional<BoxHeader>& ftyp, const BoxHeader& moov,
                              const std::vector<Mp4Track>& tracks, std::uint64_t file_size) {
  if (moov.header_length != 8) return fail(kMoov64BitText);
  if (ftyp && ftyp->size_was_zero) return fail(kFtypToTheEndText);
  const Mp4Track* video = first_video_track(tracks);
  if (video == nullptr) return fail("no video track");
  if (video->timescale == 0) return fail("video track with timescale 0");
  // Every video sample goes into a segment, so one lying past the file's end could never be
  // cut. This also bounds the segments by the file: a uniform-size stsz declares millions of
  // samples in a few bytes, but a file of n bytes holds no more than n of them.
  for (const Mp4Sample& sample : video->samples) {
    if (sample_end(sample) > file_size) {
      return fail(fmt::format("muestra de vídeo [{}, {}) fuera de un archivo de {} B", sample.offset,
                              sample_end(sample), file_size));
    }
  }
  // Samples of a sound file never overlap, so their sizes add up to no more than the furthest
  // sample end; sums are of 32-bit sizes over at most 2^32 samples, so they cannot wrap.
  std::uint64_t total = 0, furthest = 0;
  for (const Mp4Track* track : {video, first_audio_track(tracks)}) {
    if (track == nullptr) continue;
    for (const Mp4Sample& sample : track->samples) {
      total += sample.size;
      furthest = std::max(furthest, sample_end(sample));
    }
  }
  if (total > furthest) return fail(fmt::format("muestras de {} B que acaban en {}: se solapan", total, furthest));
  return {};
}

std::string build_vod_playlist(const std::string& init_hash, const std::vector<HlsSegment>& segments,
                               const std::vector<std::string>& segment_hashes, std::uint32_t target_duration) {
  std::string out = fmt::format(
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-MAP:URI=\"init_{}.mp4\"\n",
      target_duration == 0 ? 1 : target_duration, init_hash);
  for (std::size_t k = 0; k < segments.size() && k < segment_hashes.size(); ++k) {
    out += fmt::format("#EXTINF:{:.6f},\nseg_{}.m4s\n", segments[k].duration, segment_hashes[k]);
  }
  out += "#EXT-X-ENDLIST\n";
  return out;
}

namespace {

// The smallest whole number of seconds not below the longest segment, within 32 bits; NaN
// durations are ignored.
std::uint32_t target_duration(const std::vector<HlsSegment>& segments) {
  double longest = 0;
  for (const HlsSegment& segment : segments) {
    if (!std::isnan(segment.duration)) longest = std::max(longest, segment.duration);
  }
  return static_cast<std::uint32_t>(std::clamp(std::ceil(longest), 0.0, 4294967295.0));
}

}  // namespace

Result<HlsPlan> build_hls_plan(ByteView file) { return build_hls_plan(file, nullptr); }

Result<HlsPlan> build_hls_plan(ByteView file, const HlsSegmentSink& sink) {
  return build_hls_plan(file.size(), memory_range_read(file), UINT64_MAX, sink);
}

namespace {

// The first ftyp and the first moov among the top-level boxes; every header is read, so that
// a file with a broken box anywhere fails as `top_level_boxes` would make it fail.
struct IndexBoxes {
  std::optional<BoxHeader> ftyp, moov;
};

Result<IndexBoxes> find_index_boxes(std::uint64_t size, const RangeRead& read) {
  IndexBoxes found;
  auto walked = walk_top_level_boxes(size, read, [&](const BoxHeader& box) {
    if (box.is("ftyp") && !found.ftyp) found.ftyp = box;
    if (box.is("moov") && !found.moov) found.moov = box;
    return true;
  });
  if (!walked) return tl::unexpected(walked.error());
  return found;
}

// The ftyp (when there is one) and the moov read one after the other into one buffer; the
// headers returned are theirs in it.
struct IndexBuffer {
  Bytes bytes;
  std::optional<BoxHeader> ftyp;
  BoxHeader moov;
};

Result<IndexBuffer> read_index(const RangeRead& read, const IndexBoxes& boxes, std::uint64_t cap) {
  const std::uint64_t ftyp_size = boxes.ftyp ? boxes.ftyp->size : 0;
  if (boxes.moov->size > cap || ftyp_size > cap - boxes.moov->size) {
    return fail(fmt::format("índice de {} B: más de lo que se lee en memoria", ftyp_size + boxes.moov->size));
  }
  IndexBuffer index;
  index.bytes.resize(static_cast<std::size_t>(ftyp_size + boxes.moov->size));
  const std::span<std::uint8_t> whole(index.bytes);
  if (boxes.ftyp) {
    if (auto ok = read(boxes.ftyp->start, whole.first(ftyp_size)); !ok) return tl::unexpected(ok.error());
    index.ftyp = *boxes.ftyp;
    index.ftyp->start = 0;
  }
  if (auto ok = read(boxes.moov->start, whole.subspan(ftyp_size)); !ok) return tl::unexpected(ok.error());
  index.moov = *boxes.moov;
  index.moov.start = ftyp_size;
  return index;
}

}  // namespace

Result<HlsPlan> build_hls_plan(std::uint64_t size, const RangeRead& read, std::uint64_t index_read_cap,
                               const HlsSegmentSink& sink) {
  const auto boxes = find_index_boxes(size, read);
  if (!boxes) return tl::unexpected(boxes.error());
  if (!boxes->moov) return fail("no moov box found");
  const auto index = read_index(read, *boxes, index_read_cap);
  if (!index) return tl::unexpected(index.error());
  const auto tracks = parse_tracks(index->bytes, index->moov);
  if (!tracks) return tl::unexpected(tracks.error());
  if (tracks->empty()) return fail("no usable tracks in MP4");
  if (auto ok = check_hls_source(index->ftyp, index->moov, *tracks, size); !ok) return tl::unexpected(ok.error());
  const Mp4Track* video = first_video_track(*tracks);

  HlsPlan plan;
  auto init = build_init_segment(index->bytes, index->ftyp, index->moov, *tracks);
  if (!init) return tl::unexpected(init.error());
  plan.init = std::move(*init);
  // Each sample is read where the file's tables put it, checked against the file's length.
  const SampleBytes from_file = [&](const Mp4Sample& sample, Bytes& out) -> Result<void> {
    if (sample.offset > size || sample.size > size - sample.offset) {
      return fail(fmt::format("sample [{},{}) fuera del buffer base=0 len={}", sample.offset,
                              sample.offset + sample.size, size));
    }
    const std::size_t at = out.size();
    out.resize(at + sample.size);
    return read(sample.offset, std::span(out).subspan(at));
  };
  const std::vector<std::size_t> boundaries = hls_segment_boundaries(*video);
  SegmentWalk walk;
  for (std::size_t k = 1; k < boundaries.size(); ++k) {
    auto segment = build_media_segment(from_file, size, *tracks, boundaries[k - 1], boundaries[k],
                                       static_cast<std::uint32_t>(k), &walk);
    if (!segment) return tl::unexpected(segment.error());
    plan.segment_hashes.push_back(hls_piece_hash(segment->bytes));
    if (sink) {
      sink(std::move(segment->bytes));
      segment->bytes = {};
    }
    plan.segments.push_back(std::move(*segment));
  }
  plan.init_hash = hls_piece_hash(plan.init);
  plan.playlist = build_vod_playlist(plan.init_hash, plan.segments, plan.segment_hashes, target_duration(plan.segments));
  return plan;
}

}  // namespace corvetail::core
