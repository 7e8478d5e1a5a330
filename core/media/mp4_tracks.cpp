/*
 * Descends from a moov box through its tracks to their sample tables, and joins those tables into
 * one flat list of samples. Run-length tables are expanded first, then chunk offsets, samples per
 * chunk and sample sizes are walked together to place each sample in the file. Failures inside one
 * track drop that track, while the others are still read. A separate path finds only the largest
 * picture size; it can work through a range reader and loads no more than box headers and the
 * moov. Box positions index the buffer they were read from, so a box must stay paired with that
 * buffer.
 */
#include "core/media/mp4_tracks.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace corvetail::core {

namespace {

// The (count, value) pairs of an stts or ctts payload: entry count at 4, 8-byte entries from 8.
std::optional<std::vector<std::uint32_t>> count_value_pairs(ByteView payload) {
  const auto count = read_u32_at(payload, 4);
  if (!count) return std::nullopt;
  // The count is widened before it is doubled, as each entry is two 32-bit values; where size_t
  // has 64 bits the product cannot wrap.
  return read_u32_strided(payload, 8, std::size_t{*count} * 2, 4);
}

// Each value repeated its count times, in order, stopping at `limit` values.
std::vector<std::uint32_t> expand_runs(const std::vector<std::uint32_t>& pairs, std::size_t limit) {
  std::vector<std::uint32_t> out;
  for (std::size_t k = 0; k + 1 < pairs.size() && out.size() < limit; k += 2) {
    // Clamping the repeat keeps a huge declared count from growing the list past `limit`. Pairs
    // (3, 10), (2, 20) with limit 4 give 10, 10, 10, 20.
    const std::size_t repeat = std::min<std::size_t>(pairs[k], limit - out.size());
    out.insert(out.end(), repeat, pairs[k + 1]);
  }
  return out;
}

// Prefers the 32-bit table when both are present. One of the two must be there: co64 is
// dereferenced without a check, which build_sample_table makes beforehand.
std::optional<std::vector<std::uint64_t>> chunk_offsets(ByteView buffer, const SampleTableBoxes& boxes) {
  if (boxes.stco) {
    const ByteView payload = box_payload(buffer, *boxes.stco);
    const auto count = read_u32_at(payload, 4);
    if (!count) return std::nullopt;
    return read_stco_offsets(payload, 0, *count);
  }
  const ByteView payload = box_payload(buffer, *boxes.co64);
  const auto count = read_u32_at(payload, 4);
  if (!count) return std::nullopt;
  return read_co64_offsets(payload, 0, *count);
}

// Samples per chunk for chunks 1 … chunk_count: 1 before the table's first run (or without
// runs), else the samples per chunk of the last entry, in table order, whose first chunk is at
// most k. Entries are visited in first-chunk order while k grows, keeping the latest table
// position among those reached, so an unsorted hostile table costs no more than a sorted one.
std::vector<std::uint32_t> samples_per_chunk(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs,
                                             std::size_t chunk_count) {
  std::vector<std::size_t> order(runs.size());
  std::iota(order.begin(), order.end(), 0);
  // `order` holds table positions sorted by first chunk; `runs` itself stays in table order, which
  // decides between entries below.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return runs[x].first < runs[y].first; });
  std::vector<std::uint32_t> out(chunk_count, 1);
  std::size_t next = 0;
  std::optional<std::size_t> latest;
  const bool before_first = runs.empty();
  for (std::size_t k = 1; k <= chunk_count; ++k) {
    while (next < order.size() && runs[order[next]].first <= k) {
      // The highest table position wins, not the highest first chunk. With first chunks 1, 5, 3 in
      // the table, chunk 5 has reached all three entries and takes the last one, whose first chunk
      // is 3.
      latest = std::max(latest.value_or(0), order[next]);
      ++next;
    }
    // Chunks before the first table entry keep the preset 1, even when a later entry of an
    // unsorted table already covers them. Runs (1, 3), (3, 2) over four chunks give 3, 3, 2, 2.
    if (before_first || runs.front().first > k || !latest) continue;
    out[k - 1] = runs[*latest].second;
  }
  return out;
}

// A nonzero `uniform` applies to each sample and leaves `sizes` empty; with 0, `at` needs an index
// below sizes.size().
struct SampleSizes {
  std::uint32_t uniform = 0;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> sizes;  // when not uniform
  std::uint32_t at(std::size_t i) const { return uniform != 0 ? uniform : sizes[i]; }
};

std::optional<SampleSizes> sample_sizes(ByteView payload) {
  const auto uniform = read_u32_at(payload, 4);
  const auto count = read_u32_at(payload, 8);
  if (!uniform || !count) return std::nullopt;
  SampleSizes out{.uniform = *uniform, .count = *count, .sizes = {}};
  if (out.uniform != 0) {
    // The cap is needed only here: a uniform size has no entries behind its count, while
    // individual sizes take four payload bytes each and so bound the count themselves.
    if (out.count > kMaxUniformSizeSamples) return std::nullopt;
    return out;
  }
  auto sizes = read_stsz_sizes(payload, 0, out.count);
  if (!sizes) return std::nullopt;
  out.sizes = std::move(*sizes);
  return out;
}

// Sync flags of `count` samples: the stss's 1-based sample numbers, or every sample without one.
std::optional<std::vector<bool>> sync_flags(ByteView buffer, const std::optional<BoxHeader>& stss, std::size_t count) {
  if (!stss) return std::vector<bool>(count, true);
  const ByteView payload = box_payload(buffer, *stss);
  const auto entries = read_u32_at(payload, 4);
  if (!entries) return std::nullopt;
  const auto numbers = read_u32_strided(payload, 8, *entries, 4);
  if (!numbers) return std::nullopt;
  std::vector<bool> out(count, false);
  for (std::uint32_t number : *numbers) {
    // Sample number 1 sets flag 0. Numbers of 0 or above `count` are ignored rather than failing
    // the track, and duplicates do no harm.
    if (number >= 1 && number <= count) out[number - 1] = true;
  }
  return out;
}

}  // namespace

// Joins the tables in dependency order: sizes give the upper bound, durations and sizes the limit,
// and chunks the offsets. The number of offsets placed then fixes how many samples come out, which
// may be fewer than the stsz declares.
Result<std::vector<Mp4Sample>> build_sample_table(ByteView buffer, const SampleTableBoxes& boxes) {
  if (!boxes.stco && !boxes.co64) return fail("no stco or co64");
  const auto sizes = sample_sizes(box_payload(buffer, boxes.stsz));
  if (!sizes) return fail("broken stsz table");
  // Every list below stops at the stsz's sample count, whatever the other tables declare.
  const auto stts = count_value_pairs(box_payload(buffer, boxes.stts));
  if (!stts) return fail("broken stts table");
  const std::vector<std::uint32_t> durations = expand_runs(*stts, sizes->count);
  const std::size_t nominal = durations.size();
  // A uniform size fits any index, so the durations alone set the limit: 10 declared samples with
  // durations for 8 yield at most 8.
  const std::size_t sized = sizes->uniform != 0 ? nominal : sizes->sizes.size();

  const auto chunks = chunk_offsets(buffer, boxes);
  if (!chunks) return fail("broken chunk offset table");
  const ByteView stsc = box_payload(buffer, boxes.stsc);
  const auto run_count = read_u32_at(stsc, 4);
  const auto runs = run_count ? read_stsc_runs(stsc, 0, *run_count) : std::nullopt;
  if (!runs) return fail("broken stsc table");

  const std::size_t limit = std::min(nominal, sized);
  std::vector<std::uint64_t> offsets;
  offsets.reserve(limit);
  const std::vector<std::uint32_t> per_chunk = samples_per_chunk(*runs, chunks->size());
  for (std::size_t chunk = 0; chunk < chunks->size() && offsets.size() < limit; ++chunk) {
    // Samples lie back to back within a chunk, and each chunk restarts from its own table offset.
    // A chunk at 1000 with sizes 200 and 300 places them at 1000 and 1200.
    std::uint64_t offset = (*chunks)[chunk];
    for (std::uint32_t k = 0; k < per_chunk[chunk] && offsets.size() < limit; ++k) {
      offsets.push_back(offset);
      // The size is that of the sample just pushed, hence the index size() - 1.
      offset += sizes->at(offsets.size() - 1);
    }
  }

  const std::size_t count = offsets.size();
  const auto sync = sync_flags(buffer, boxes.stss, count);
  if (!sync) return fail("broken stss table");
  std::vector<std::uint32_t> composition;
  if (boxes.ctts) {
    const auto ctts = count_value_pairs(box_payload(buffer, *boxes.ctts));
    if (!ctts) return fail("broken ctts table");
    composition = expand_runs(*ctts, sizes->count);
  }

  std::vector<Mp4Sample> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // `count` never exceeds `limit`, so durations and sizes have a value for each i. Composition
    // offsets did not take part in the limit; samples past their end get 0.
    samples[i] = Mp4Sample{.offset = offsets[i],
                           .size = sizes->at(i),
                           .duration = durations[i],
                           .composition_offset = i < composition.size() ? composition[i] : 0,
                           .sync = (*sync)[i]};
  }
  return samples;
}

namespace {

// The first child of `type` of a box whose children can be read.
std::optional<BoxHeader> first_child(ByteView buffer, const BoxHeader& parent, std::string_view type) {
  const auto children = child_boxes(buffer, parent);
  if (!children) return std::nullopt;
  return find_box(*children, type);
}

// A full box's 32-bit field at payload offset `v0` (version 0) or `v1` (version 1).
std::optional<std::uint32_t> versioned_u32(ByteView payload, std::size_t v0, std::size_t v1) {
  if (payload.empty()) return std::nullopt;
  return read_u32_at(payload, payload[0] == 1 ? v1 : v0);
}

// Gives nothing as soon as a required box is missing or unreadable, and parse_tracks then skips
// the track.
std::optional<Mp4Track> read_track(ByteView buffer, const BoxHeader& trak) {
  Mp4Track track;
  const auto tkhd = first_child(buffer, trak, "tkhd");
  const auto mdia = first_child(buffer, trak, "mdia");
  if (!tkhd || !mdia) return std::nullopt;
  const ByteView tkhd_payload = box_payload(buffer, *tkhd);
  const auto track_id = versioned_u32(tkhd_payload, 12, 20);
  const auto size = tkhd_dimensions(tkhd_payload);
  if (!track_id || !size) return std::nullopt;
  track.track_id = *track_id;
  track.width = size->width;
  track.height = size->height;

  const auto mdia_children = child_boxes(buffer, *mdia);
  if (!mdia_children) return std::nullopt;
  const auto mdhd = find_box(*mdia_children, "mdhd");
  const auto hdlr = find_box(*mdia_children, "hdlr");
  const auto minf = find_box(*mdia_children, "minf");
  if (!mdhd || !hdlr || !minf) return std::nullopt;
  const auto timescale = versioned_u32(box_payload(buffer, *mdhd), 12, 20);
  const ByteView handler = box_payload(buffer, *hdlr);
  // The handler type occupies payload bytes 8 to 11, so 12 bytes must be there before subspan is
  // called.
  if (!timescale || handler.size() < 12) return std::nullopt;
  track.timescale = *timescale;
  const std::string_view handler_type = as_text(handler.subspan(8, 4));
  // Tracks that are neither sound nor video are left out, however well formed they are.
  if (handler_type != "soun" && handler_type != "vide") return std::nullopt;
  track.audio = handler_type == "soun";

  const auto stbl = first_child(buffer, *minf, "stbl");
  if (!stbl) return std::nullopt;
  const auto tables = child_boxes(buffer, *stbl);
  if (!tables) return std::nullopt;
  const auto stsd = find_box(*tables, "stsd");
  const auto stts = find_box(*tables, "stts");
  const auto stsc = find_box(*tables, "stsc");
  const auto stsz = find_box(*tables, "stsz");
  if (!stsd || !stts || !stsc || !stsz) return std::nullopt;
  const ByteView description = box_bytes(buffer, *stsd);
  // Copied, so the description does not depend on the buffer's lifetime.
  track.sample_description.assign(description.begin(), description.end());
  // The initialiser follows the member order of SampleTableBoxes. The last four share one type, so
  // swapping two of them would still compile and feed the wrong table.
  auto samples = build_sample_table(buffer, {*stts, *stsc, *stsz, find_box(*tables, "stco"), find_box(*tables, "co64"),
                                             find_box(*tables, "stss"), find_box(*tables, "ctts")});
  if (!samples) return std::nullopt;
  track.samples = std::move(*samples);
  return track;
}

}  // namespace

Result<std::vector<Mp4Track>> parse_tracks(ByteView buffer, const BoxHeader& moov) {
  const auto children = child_boxes(buffer, moov);
  if (!children) return tl::unexpected(children.error());
  std::vector<Mp4Track> tracks;
  for (const BoxHeader& child : *children) {
    if (!child.is("trak")) continue;
    if (auto track = read_track(buffer, child)) tracks.push_back(std::move(*track));
  }
  return tracks;
}

std::optional<PictureSize> mp4_video_dimensions(ByteView file) {
  // The bytes are already in memory, so the moov gets no effective cap.
  return mp4_video_dimensions(file.size(), memory_range_read(file), UINT64_MAX);
}

std::optional<PictureSize> mp4_video_dimensions(std::uint64_t size, const RangeRead& read, std::uint64_t moov_read_cap) {
  std::optional<BoxHeader> found;
  auto walked = walk_top_level_boxes(size, read, [&](const BoxHeader& box) {
    if (box.is("moov") && !found) found = box;
    // The walk goes on after the moov is found, so a box that cannot be read later in the file
    // still makes the result empty. A second moov is ignored.
    return true;
  });
  // The cap is tested before the buffer is allocated, since the size comes from the file.
  if (!walked || !found || found->size > moov_read_cap) return std::nullopt;
  Bytes moov_bytes(static_cast<std::size_t>(found->size));
  if (!read(found->start, moov_bytes)) return std::nullopt;
  BoxHeader moov = *found;
  // `moov_bytes` begins at the moov itself, so its start becomes 0 and its children's offsets
  // count from there, not from the file's beginning.
  moov.start = 0;
  const auto children = child_boxes(moov_bytes, moov);
  if (!children) return std::nullopt;
  std::optional<PictureSize> largest;
  for (const BoxHeader& trak : *children) {
    if (!trak.is("trak")) continue;
    const auto tkhd = first_child(moov_bytes, trak, "tkhd");
    if (!tkhd) continue;
    const auto picture = tkhd_dimensions(box_payload(moov_bytes, *tkhd));
    // Tracks without a picture area are passed over; the handler type is not consulted. On equal
    // areas the earlier track stays, because the comparison below is strict.
    if (!picture || picture->width == 0 || picture->height == 0) continue;
    const auto area = [](const PictureSize& s) { return std::uint64_t{s.width} * s.height; };
    if (!largest || area(*picture) > area(*largest)) largest = picture;
  }
  return largest;
}

}  // namespace corvetail::core
