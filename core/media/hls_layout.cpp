#include "core/media/hls_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/media/hls_init.hpp"

namespace corvetail::core {

namespace {

// The file range of segment [first, end): smallest sample offset to largest sample end among
// its video samples and the audio samples of its window.
FileRange segment_range(const SegmentSamples& s) {
  std::optional<FileRange> range;
  const auto cover = [&](const Mp4Track& track, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      const Mp4Sample& sample = track.samples[i];
      // Saturating: a hostile offset near 2^64 makes the range unreachable, never wrapped.
      const std::uint64_t sample_end =
          sample.offset > UINT64_MAX - sample.size ? UINT64_MAX : sample.offset + sample.size;
      range = range ? FileRange{std::min(range->first, sample.offset), std::max(range->second, sample_end)}
                    : FileRange{sample.offset, sample_end};
    }
  };
  cover(*s.video, s.video_first, s.video_end);
  if (s.audio != nullptr) cover(*s.audio, s.audio_first, s.audio_end);
  return range.value_or(FileRange{0, 0});
}

}  // namespace

Result<HlsLayout> build_hls_layout(ByteView buffer, const std::optional<BoxHeader>& ftyp, const BoxHeader& moov,
                                   std::vector<FileRange> needed_ranges, std::uint64_t file_size) {
  auto tracks = parse_tracks(buffer, moov);
  if (!tracks) return tl::unexpected(tracks.error());
  if (auto ok = check_hls_source(ftyp, moov, *tracks, file_size); !ok) return tl::unexpected(ok.error());

  HlsLayout layout{.tracks = std::move(*tracks), .boundaries = {}, .segment_ranges = {},
                   .needed_ranges = std::move(needed_ranges)};
  layout.boundaries = hls_segment_boundaries(*first_video_track(layout.tracks));
  SegmentWalk walk;
  for (std::size_t k = 1; k < layout.boundaries.size(); ++k) {
    const auto samples = select_segment_samples(layout.tracks, layout.boundaries[k - 1], layout.boundaries[k], &walk);
    if (!samples) return tl::unexpected(samples.error());
    layout.segment_ranges.push_back(segment_range(*samples));
  }
  return layout;
}

Result<HlsLayout> parse_mp4_prefix(ByteView prefix, std::uint64_t file_size) {
  const std::vector<BoxHeader> boxes = top_level_boxes_prefix(prefix);
  const auto ftyp = find_box(boxes, "ftyp");
  const auto moov = find_box(boxes, "moov");
  if (!moov) return fail("moov no cabe en el prefijo");
  const std::uint64_t end = std::max(moov->end(), ftyp ? ftyp->end() : 0);
  return build_hls_layout(prefix, ftyp, *moov, {{0, end}}, file_size);
}

Result<HlsLayout> hls_layout_from_boxes(const std::optional<BoxAt>& ftyp, const BoxAt& moov, std::uint64_t file_size) {
  Bytes buffer;
  if (ftyp) append(buffer, ftyp->bytes);
  append(buffer, moov.bytes);
  const std::uint64_t ftyp_length = ftyp ? ftyp->bytes.size() : 0;
  const auto range_of = [](const BoxAt& box) -> Result<FileRange> {
    if (box.bytes.size() > UINT64_MAX - box.offset) return fail(fmt::format("rango de caja fuera de u64 en {}", box.offset));
    return FileRange{box.offset, box.offset + box.bytes.size()};
  };

  std::vector<FileRange> needed;
  std::optional<BoxHeader> ftyp_box;
  if (ftyp) {
    const auto box = expect_box(ftyp->bytes, 0, "ftyp");
    if (!box) return tl::unexpected(box.error());
    ftyp_box = *box;
    const auto range = range_of(*ftyp);
    if (!range) return tl::unexpected(range.error());
    needed.push_back(*range);
  }
  const auto moov_box = expect_box(buffer, ftyp_length, "moov");
  if (!moov_box) return tl::unexpected(moov_box.error());
  const auto moov_range = range_of(moov);
  if (!moov_range) return tl::unexpected(moov_range.error());
  if (ftyp) {
    const FileRange& f = needed.front();
    const FileRange& m = *moov_range;
    if (!(f.first >= m.second || m.first >= f.second)) {
      return fail(fmt::format("ftyp [{}, {}) y moov [{}, {}) se solapan", f.first, f.second, m.first, m.second));
    }
  }
  needed.push_back(*moov_range);
  return build_hls_layout(buffer, ftyp_box, *moov_box, std::move(needed), file_size);
}

std::vector<FileRange> hls_needed_ranges(const HlsLayout& layout) { return layout.needed_ranges; }

std::uint64_t hls_needed_bytes(const HlsLayout& layout) {
  std::uint64_t sum = 0;
  for (const auto& [start, end] : layout.needed_ranges) sum += end - start;
  return sum;
}

std::uint64_t hls_layout_size(const HlsLayout& layout) {
  std::uint64_t size = 96;
  for (const Mp4Track& track : layout.tracks) size += 72 + track.sample_description.size() + 24 * track.samples.size();
  size += 8 * layout.boundaries.size();
  size += 16 * (layout.segment_ranges.size() + layout.needed_ranges.size());
  return size;
}

std::optional<Bytes> hls_init_from_prefix(const HlsLayout& layout, ByteView bytes) {
  if (bytes.size() < hls_needed_bytes(layout)) return std::nullopt;
  const std::vector<BoxHeader> boxes = top_level_boxes_prefix(bytes);
  const auto moov = find_box(boxes, "moov");
  if (!moov) return std::nullopt;
  auto init = build_init_segment(bytes, find_box(boxes, "ftyp"), *moov, layout.tracks);
  if (!init) return std::nullopt;
  return std::move(*init);
}

std::optional<HlsSegment> build_hls_segment(const HlsLayout& layout, std::size_t index, ByteView bytes,
                                            std::uint64_t base) {
  if (index >= layout.segment_ranges.size() || index + 1 >= layout.boundaries.size()) return std::nullopt;
  const auto [start, end] = layout.segment_ranges[index];
  if (base > start || bytes.size() < end - base) return std::nullopt;
  auto segment = build_media_segment(bytes, base, layout.tracks, layout.boundaries[index], layout.boundaries[index + 1],
                                     static_cast<std::uint32_t>(index + 1));
  if (!segment) return std::nullopt;
  return std::move(*segment);
}

}  // namespace corvetail::core
