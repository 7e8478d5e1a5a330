#include "core/media/hls_segment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvetail::core {

namespace {

constexpr std::uint32_t kSyncSampleFlags = 0x02000000;      // depends on no other sample
constexpr std::uint32_t kNonSyncSampleFlags = 0x01010000;   // depends on others, not a sync sample

void put_version_flags(Bytes& out, std::uint8_t version, std::uint32_t flags) {
  put_u32(out, (std::uint32_t{version} << 24) | (flags & 0xFFFFFF));
}

std::uint64_t summed_durations(const std::vector<Mp4Sample>& samples, std::size_t first, std::size_t end) {
  std::uint64_t sum = 0;
  for (std::size_t i = first; i < end; ++i) sum += samples[i].duration;
  return sum;
}

}  // namespace

Bytes make_box(std::string_view type, ByteView payload) {
  Bytes out;
  out.reserve(payload.size() + 8);
  put_u32(out, static_cast<std::uint32_t>(payload.size() + 8));
  append(out, as_bytes(type.substr(0, 4)));
  append(out, payload);
  return out;
}

std::vector<std::size_t> hls_segment_boundaries(const Mp4Track& video) {
  // Four seconds in the track's timescale, saturating into an unsigned 64-bit count.
  const double seconds = 4.0 * static_cast<double>(video.timescale);
  const std::uint64_t threshold = seconds >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                     : static_cast<std::uint64_t>(seconds);
  std::vector<std::size_t> boundaries{0};
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < video.samples.size(); ++i) {
    if (i > 0 && video.samples[i].sync && sum >= threshold) {
      boundaries.push_back(i);
      sum = 0;
    }
    sum += video.samples[i].duration;
  }
  boundaries.push_back(video.samples.size());
  return boundaries;
}

Result<SegmentSamples> select_segment_samples(const std::vector<Mp4Track>& tracks, std::size_t first, std::size_t end,
                                              SegmentWalk* walk) {
  SegmentSamples out;
  for (const Mp4Track& track : tracks) {
    if (!track.audio && out.video == nullptr) out.video = &track;
    if (track.audio && out.audio == nullptr) out.audio = &track;
  }
  if (out.video == nullptr) return fail("no video track");
  if (first > end || end > out.video->samples.size()) {
    return fail(fmt::format("video samples [{},{}) outside the track", first, end));
  }
  out.video_first = first;
  out.video_end = end;
  const bool walked = walk != nullptr && walk->video_sample == first;
  out.video_base = walked ? walk->video_time : summed_durations(out.video->samples, 0, first);
  out.video_length = summed_durations(out.video->samples, first, end);
  if (walk != nullptr) *walk = SegmentWalk{.video_sample = end, .video_time = out.video_base + out.video_length};
  if (out.audio == nullptr) return out;

  // The audio window: from the first audio sample starting at or after the video's start time,
  // up to (not including) the first later one starting at or after its end time. Times are
  // compared in seconds, in double precision, the same on every node.
  const double video_timescale = out.video->timescale;
  const double start_time = static_cast<double>(out.video_base) / video_timescale;
  const double end_time = static_cast<double>(out.video_base + out.video_length) / video_timescale;
  //
  // The window of the segment before ended at the first audio sample starting at or after this
  // one's start time, and every sample before it starts earlier: the scan resumes there and
  // finds what a scan from the first sample would. That needs times that never go back, which
  // an audio timescale of 0 does not give (0/0 compares as false): its scan starts from the first
  // sample, and stops at once there.
  const double audio_timescale = out.audio->timescale;
  const std::vector<Mp4Sample>& audio = out.audio->samples;
  const bool resumed = walked && out.audio->timescale != 0;
  std::uint64_t elapsed = resumed ? walk->audio_time : 0;
  std::size_t i = resumed ? walk->audio_sample : 0;
  const auto leave = [&] {
    if (walk != nullptr) {
      walk->audio_sample = i;
      walk->audio_time = elapsed;
    }
    return out;
  };
  while (i < audio.size() && static_cast<double>(elapsed) / audio_timescale < start_time) elapsed += audio[i++].duration;
  if (i == audio.size() || static_cast<double>(elapsed) / audio_timescale >= end_time) {
    out.audio_first = out.audio_end = i;
    return leave();
  }
  out.audio_first = i;
  out.audio_base = elapsed;
  elapsed += audio[i++].duration;
  while (i < audio.size() && static_cast<double>(elapsed) / audio_timescale < end_time) elapsed += audio[i++].duration;
  out.audio_end = i;
  return leave();
}

Bytes build_traf(std::uint32_t track_id, std::span<const Mp4Sample> samples, std::uint64_t base_decode_time,
                 bool video) {
  Bytes tfhd;
  put_version_flags(tfhd, 0, 0x020000);  // base offsets are the enclosing moof
  put_u32(tfhd, track_id);
  Bytes tfdt;
  put_version_flags(tfdt, 1, 0);
  put_u64(tfdt, base_decode_time);

  const bool composition = video && std::any_of(samples.begin(), samples.end(),
                                                [](const Mp4Sample& s) { return s.composition_offset != 0; });
  const std::uint32_t flags = !video ? 0x000301 : composition ? 0x000F01 : 0x000701;
  Bytes trun;
  trun.reserve(12 + samples.size() * 16);
  put_version_flags(trun, composition ? 1 : 0, flags);
  put_u32(trun, static_cast<std::uint32_t>(samples.size()));
  put_u32(trun, 0);  // data offset, written once the moof's size is known
  for (const Mp4Sample& sample : samples) {
    put_u32(trun, sample.duration);
    put_u32(trun, sample.size);
    if (video) put_u32(trun, sample.sync ? kSyncSampleFlags : kNonSyncSampleFlags);
    if (composition) put_u32(trun, sample.composition_offset);
  }

  Bytes traf = make_box("tfhd", tfhd);
  append(traf, make_box("tfdt", tfdt));
  append(traf, make_box("trun", trun));
  return make_box("traf", traf);
}

void set_trun_data_offset(Bytes& segment, std::uint32_t track_id, std::uint32_t value) {
  for (const BoxHeader& moof : top_level_boxes_prefix(segment)) {
    if (!moof.is("moof") || moof.size < 16) continue;
    const auto trafs = child_boxes(segment, moof);
    if (!trafs) continue;
    for (const BoxHeader& traf : *trafs) {
      if (!traf.is("traf")) continue;
      const auto children = child_boxes(segment, traf);
      if (!children) continue;
      bool marked = false;
      for (const BoxHeader& child : *children) {
        if (child.is("tfhd") && child.size >= 16 && load_u32(segment, child.start + 12) == track_id) marked = true;
        if (marked && child.is("trun")) {
          if (child.size >= 20) store_u32(segment.data() + child.start + 16, value);
          return;
        }
      }
    }
  }
}

namespace {

// Appends the bytes of samples [first, end) of `track`.
Result<void> append_samples(Bytes& out, const SampleBytes& sample_bytes, const Mp4Track& track, std::size_t first,
                            std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    if (auto ok = sample_bytes(track.samples[i], out); !ok) return ok;
  }
  return {};
}

std::uint64_t summed_sizes(const Mp4Track& track, std::size_t first, std::size_t end) {
  std::uint64_t sum = 0;
  for (std::size_t i = first; i < end; ++i) sum += track.samples[i].size;
  return sum;
}

}  // namespace

Result<HlsSegment> build_media_segment(const SampleBytes& sample_bytes, std::uint64_t available,
                                       const std::vector<Mp4Track>& tracks, std::size_t first, std::size_t end,
                                       std::uint32_t sequence, SegmentWalk* walk) {
  const auto chosen = select_segment_samples(tracks, first, end, walk);
  if (!chosen) return tl::unexpected(chosen.error());
  const SegmentSamples& s = *chosen;
  const std::uint64_t video_bytes = summed_sizes(*s.video, s.video_first, s.video_end);
  const std::uint64_t audio_bytes = s.audio ? summed_sizes(*s.audio, s.audio_first, s.audio_end) : 0;
  // The mdat's size field has 32 bits.
  if (video_bytes + audio_bytes > 0xFFFFFFFFu - 8) {
    return fail(fmt::format("segmento de {} B: no cabe en un mdat", video_bytes + audio_bytes));
  }

  const bool with_audio = s.audio != nullptr && s.audio_end > s.audio_first;
  Bytes mfhd(4, 0);
  put_u32(mfhd, sequence);
  Bytes moof_payload = make_box("mfhd", mfhd);
  const std::span<const Mp4Sample> video_samples(s.video->samples.data() + s.video_first, s.video_end - s.video_first);
  append(moof_payload, build_traf(s.video->track_id, video_samples, s.video_base, true));
  if (with_audio) {
    const std::span<const Mp4Sample> audio_samples(s.audio->samples.data() + s.audio_first, s.audio_end - s.audio_first);
    append(moof_payload, build_traf(s.audio->track_id, audio_samples, s.audio_base, false));
  }

  // The samples are copied once, straight behind the moof.
  HlsSegment segment{.bytes = make_box("moof", moof_payload),
                     .duration = static_cast<double>(s.video_length) / static_cast<double>(s.video->timescale),
                     .index = sequence - 1};
  const auto moof_size = static_cast<std::uint32_t>(segment.bytes.size());
  // The sizes come from the file's own tables, which may claim far more than it holds: room is
  // made for no more than the bytes at hand, and each sample is checked against them as it is
  // copied.
  segment.bytes.reserve(moof_size + 8 + std::min<std::uint64_t>(video_bytes + audio_bytes, available));
  put_u32(segment.bytes, static_cast<std::uint32_t>(8 + video_bytes + audio_bytes));
  append(segment.bytes, as_bytes("mdat"));
  if (auto ok = append_samples(segment.bytes, sample_bytes, *s.video, s.video_first, s.video_end); !ok) {
    return tl::unexpected(ok.error());
  }
  if (with_audio) {
    if (auto ok = append_samples(segment.bytes, sample_bytes, *s.audio, s.audio_first, s.audio_end); !ok) {
      return tl::unexpected(ok.error());
    }
  }
  set_trun_data_offset(segment.bytes, s.video->track_id, moof_size + 8);
  if (with_audio) set_trun_data_offset(segment.bytes, s.audio->track_id, moof_size + 8 + static_cast<std::uint32_t>(video_bytes));
  return segment;
}

Result<HlsSegment> build_media_segment(ByteView bytes, std::uint64_t base, const std::vector<Mp4Track>& tracks,
                                       std::size_t first, std::size_t end, std::uint32_t sequence,
                                       SegmentWalk* walk) {
  const SampleBytes from_buffer = [&](const Mp4Sample& sample, Bytes& out) -> Result<void> {
    const bool inside =
        sample.offset >= base && sample.offset - base <= bytes.size() && sample.size <= bytes.size() - (sample.offset - base);
    if (!inside) {
      return fail(fmt::format("sample [{},{}) fuera del buffer base={} len={}", sample.offset,
                              sample.offset + sample.size, base, bytes.size()));
    }
    append(out, bytes.subspan(sample.offset - base, sample.size));
    return {};
  };
  return build_media_segment(from_buffer, bytes.size(), tracks, first, end, sequence, walk);
}

}  // namespace corvetail::core
