#pragma once
// Small MP4 files built box by box, for the cases real encoders never write: each track's
// samples sit one per chunk in one mdat, described by the tables a test asks for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/media/mp4_boxes.hpp"

namespace corvetail::core::testing {

inline Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(payload.size() + 8));
  append(out, as_bytes(type));
  append(out, payload);
  return out;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) append(out, part);
  return out;
}

inline Bytes u32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) put_u32(out, v);
  return out;
}

inline Bytes u32s(const std::vector<std::uint32_t>& values) {
  Bytes out;
  for (std::uint32_t v : values) put_u32(out, v);
  return out;
}

/// A full box: version and flags, then the payload.
inline Bytes full_box(std::string_view type, std::uint8_t version, const Bytes& payload) {
  return box(type, join({u32s({std::uint32_t{version} << 24}), payload}));
}

inline constexpr std::uint32_t kFixedOne = 0x00010000;
inline constexpr std::uint32_t kMinusOne = 0xFFFF0000;

struct TrackSpec {
  std::uint32_t id = 1;
  std::string handler = "vide";
  std::uint32_t timescale = 1000;
  std::vector<std::uint32_t> sizes{};
  std::vector<std::uint32_t> durations{};    ///< one per sample
  std::vector<std::uint32_t> sync{};         ///< 1-based numbers; empty: no stss
  std::vector<std::uint32_t> composition{};  ///< one per sample; empty: no ctts
  std::uint32_t width = 320, height = 240;
  bool turned = false;  ///< a matrix turning the picture by 90 degrees
};

inline Bytes tkhd_payload(const TrackSpec& t) {
  const std::vector<std::uint32_t> matrix =
      t.turned ? std::vector<std::uint32_t>{0, kFixedOne, 0, kMinusOne, 0, 0, 0, 0, 0x40000000}
               : std::vector<std::uint32_t>{kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000};
  return join({u32s({7, 0, 0, t.id, 0, 0, 0, 0, 0, 0}), u32s(matrix), u32s({t.width << 16, t.height << 16})});
}

/// Runs of equal values as (count, value) pairs, the form of stts and ctts.
inline Bytes runs_table(std::string_view type, const std::vector<std::uint32_t>& values) {
  std::vector<std::uint32_t> pairs;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!pairs.empty() && pairs.back() == values[i]) {
      ++pairs[pairs.size() - 2];
    } else {
      pairs.insert(pairs.end(), {1, values[i]});
    }
  }
  return full_box(type, 0, join({u32s({static_cast<std::uint32_t>(pairs.size() / 2)}), u32s(pairs)}));
}

/// The trak of `t` whose samples start at file offset `first_offset`, back to back.
inline Bytes trak_box(const TrackSpec& t, std::uint64_t first_offset) {
  std::vector<std::uint32_t> offsets;
  std::uint64_t at = first_offset;
  for (std::uint32_t size : t.sizes) {
    offsets.push_back(static_cast<std::uint32_t>(at));
    at += size;
  }
  const auto count = static_cast<std::uint32_t>(t.sizes.size());
  Bytes stbl = join({full_box("stsd", 0, u32s({0})), runs_table("stts", t.durations),
                     full_box("stsc", 0, u32s({1, 1, 1, 1})),
                     full_box("stsz", 0, join({u32s({0, count}), u32s(t.sizes)})),
                     full_box("stco", 0, join({u32s({count}), u32s(offsets)}))});
  if (!t.sync.empty()) append(stbl, full_box("stss", 0, join({u32s({static_cast<std::uint32_t>(t.sync.size())}), u32s(t.sync)})));
  if (!t.composition.empty()) append(stbl, runs_table("ctts", t.composition));
  const Bytes hdlr = full_box("hdlr", 0, join({u32s({0}), to_bytes(t.handler), u32s({0, 0, 0}), Bytes{0}}));
  const Bytes minf = box("minf", box("stbl", stbl));
  const Bytes mdia = box("mdia", join({full_box("mdhd", 0, u32s({0, 0, t.timescale, 0, 0})), hdlr, minf}));
  return box("trak", join({box("tkhd", tkhd_payload(t)), mdia}));
}

/// Sample k of a track is filled with the byte (track id × 16 + k) so misplaced bytes show.
inline Bytes sample_bytes(const TrackSpec& t) {
  Bytes out;
  for (std::size_t k = 0; k < t.sizes.size(); ++k) out.insert(out.end(), t.sizes[k], static_cast<std::uint8_t>(t.id * 16 + k));
  return out;
}

inline Bytes default_ftyp() { return box("ftyp", join({to_bytes("isom"), u32s({0x200}), to_bytes("isomiso2mp41")})); }

/// ftyp (when asked), mdat with every track's samples, then moov.
inline Bytes mp4_file(const std::vector<TrackSpec>& tracks, bool with_ftyp = true) {
  Bytes head = with_ftyp ? default_ftyp() : Bytes{};
  Bytes media;
  Bytes traks;
  std::uint64_t at = head.size() + 8;
  for (const TrackSpec& t : tracks) {
    append(traks, trak_box(t, at + media.size()));
    append(media, sample_bytes(t));
  }
  const Bytes mvhd = full_box("mvhd", 0, join({u32s({0, 0, 1000, 12345}), Bytes(80, 0)}));
  return join({head, box("mdat", media), box("moov", join({mvhd, traks}))});
}

/// `count` samples of `size` bytes, each `duration` long, every `gop`-th a sync sample.
inline TrackSpec video_track(std::size_t count, std::uint32_t size, std::uint32_t duration, std::size_t gop,
                             std::uint32_t timescale = 1000) {
  TrackSpec t{.id = 1, .handler = "vide", .timescale = timescale};
  for (std::size_t k = 0; k < count; ++k) {
    t.sizes.push_back(size);
    t.durations.push_back(duration);
    if (k % gop == 0) t.sync.push_back(static_cast<std::uint32_t>(k + 1));
  }
  return t;
}

inline TrackSpec audio_track(std::size_t count, std::uint32_t size, std::uint32_t duration, std::uint32_t timescale) {
  TrackSpec t{.id = 2, .handler = "soun", .timescale = timescale, .width = 0, .height = 0};
  t.sizes.assign(count, size);
  t.durations.assign(count, duration);
  return t;
}

}  // namespace corvetail::core::testing
