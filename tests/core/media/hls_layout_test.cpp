/*
 * Layouts of a video, parsed from a prefix of the file or from its ftyp and moov handed over
 * separately, must lead to the same init and segments as a plan made from the whole file. The
 * tests build a plan as reference, derive a layout from the moov, then cut segments from the byte
 * ranges that the layout names. Inputs that are a byte short, start late, overlap or disagree with
 * their declared size must be refused. The last test sends damaged files through the three paths
 * and expects one identical message from them.
 */
#include "core/media/hls_layout.hpp"

#include <gtest/gtest.h>

#include "tests/core/media/mp4_builder.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

// ftyp, moov, mdat: the moov first, as a partly downloaded published video has it.
Bytes fast_start_file(const std::vector<TrackSpec>& tracks) {
  // The builder puts the moov behind the mdat, so the chunk offsets it writes are right for that
  // order and need the shift below.
  const Bytes slow = mp4_file(tracks);
  const auto boxes = *top_level_boxes(slow);
  const BoxHeader moov = *find_box(boxes, "moov");
  const BoxHeader mdat = *find_box(boxes, "mdat");
  // Shifting every chunk offset by the moov's size is what moving it in front does.
  Bytes moved(box_bytes(slow, moov).begin(), box_bytes(slow, moov).end());
  // Finds tables by their type bytes instead of walking the box tree. From the box start, the type
  // is at 4, the entry count at 12 and the entries from 16 on, 4 bytes apart.
  for (std::size_t at = 0; at + 16 < moved.size(); ++at) {
    if (as_text(ByteView(moved).subspan(at + 4, 4)) != "stco") continue;
    for (std::uint32_t k = 0; k < load_u32(moved, at + 12); ++k) {
      std::uint8_t* entry = moved.data() + at + 16 + 4 * k;
      store_u32(entry, load_u32(ByteView(entry, 4), 0) + static_cast<std::uint32_t>(moov.size));
    }
  }
  // The patched moov goes exactly where the mdat began, which pushes the mdat back by `moov.size`,
  // the amount added to the entries.
  return join({Bytes(slow.begin(), slow.begin() + static_cast<std::ptrdiff_t>(mdat.start)), moved,
               Bytes(box_bytes(slow, mdat).begin(), box_bytes(slow, mdat).end())});
}

TEST(HlsLayout, SegmentsFromTheirRangesEqualThePlansSegments) {
  // 250 video samples of 40 ms make 10 s, and 469 audio samples of 1024 / 48000 s make about
  // 10.005 s, so both tracks span the three segments.
  const Bytes file = fast_start_file({video_track(250, 10, 40, 25), audio_track(469, 6, 1024, 48000)});
  const auto plan = build_hls_plan(file);
  ASSERT_TRUE(plan) << plan.error().message;
  const BoxHeader moov = *find_box(*top_level_boxes(file), "moov");
  const ByteView view(file);

  EXPECT_EQ(parse_mp4_prefix(view.first(moov.end() - 1), file.size()).error().message, "moov no cabe en el prefijo");
  const auto layout = parse_mp4_prefix(view.first(moov.end()), file.size());
  ASSERT_TRUE(layout) << layout.error().message;
  // ftyp and moov are adjacent here, so the bytes needed run from 0 to the moov's end without a
  // gap.
  EXPECT_EQ(hls_needed_bytes(*layout), moov.end());
  EXPECT_FALSE(hls_init_from_prefix(*layout, view.first(moov.end() - 1)));
  EXPECT_EQ(hls_init_from_prefix(*layout, view.first(moov.end())), plan->init);

  ASSERT_EQ(layout->segment_ranges.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // A segment is built from its own range plus that range's position in the file, which is what
    // ties the moov's absolute offsets to the slice.
    const auto [start, end] = layout->segment_ranges[k];
    const auto segment = build_hls_segment(*layout, k, view.subspan(start, end - start), start);
    ASSERT_TRUE(segment) << k;
    EXPECT_EQ(segment->bytes, plan->segments[k].bytes) << k;
    EXPECT_EQ(segment->index, k);
    EXPECT_FALSE(build_hls_segment(*layout, k, view.subspan(start, end - start - 1), start)) << k;
    // This slice ends where it should but starts a byte late, so the check must cover both ends of
    // the range.
    EXPECT_FALSE(build_hls_segment(*layout, k, view.subspan(start + 1, end - start - 1), start + 1)) << k;
  }
  // Index 3 is one past the last segment. The whole file is passed, so missing bytes cannot be the
  // reason for the refusal.
  EXPECT_FALSE(build_hls_segment(*layout, 3, file, 0));

  std::uint64_t samples = 0;
  for (const Mp4Track& track : layout->tracks) samples += track.samples.size();
  // The two tracks have 250 + 469 = 719 samples, so the sum is 17624 bytes, 17256 of them from the
  // per-sample term.
  EXPECT_EQ(hls_layout_size(*layout), 96 + 2 * 72 + 2 * 16 + 24 * samples + 8 * 4 + 16 * (3 + 1));
}

TEST(HlsLayout, FromBoxesChecksEachBoxAndTheirRanges) {
  const Bytes file = mp4_file({video_track(50, 10, 40, 25)});
  const auto boxes = *top_level_boxes(file);
  const BoxHeader ftyp = *find_box(boxes, "ftyp");
  const BoxHeader moov = *find_box(boxes, "moov");
  const ByteView ftyp_bytes = box_bytes(file, ftyp), moov_bytes = box_bytes(file, moov);

  const auto layout = hls_layout_from_boxes(BoxAt{0, ftyp_bytes}, BoxAt{moov.start, moov_bytes}, file.size());
  ASSERT_TRUE(layout) << layout.error().message;
  // With the mdat between the two boxes there are two ranges, and the bytes needed are the sum of
  // their lengths, not the end of the last one.
  EXPECT_EQ(hls_needed_ranges(*layout), (std::vector<FileRange>{{0, ftyp.size}, {moov.start, moov.end()}}));
  EXPECT_EQ(hls_needed_bytes(*layout), ftyp.size + moov.size);
  // Takes the needed ranges joined in order, without the mdat that separates them in the file.
  EXPECT_EQ(hls_init_from_prefix(*layout, join({Bytes(ftyp_bytes.begin(), ftyp_bytes.end()),
                                                Bytes(moov_bytes.begin(), moov_bytes.end())})),
            build_hls_plan(file)->init);
  EXPECT_TRUE(hls_layout_from_boxes(std::nullopt, BoxAt{moov.start, moov_bytes}, file.size()));

  // 8 header bytes and 24 of body make 32, so a moov placed at 24 begins inside this ftyp.
  const Bytes ftyp32 = box("ftyp", Bytes(24, 0));
  EXPECT_EQ(hls_layout_from_boxes(BoxAt{0, ftyp32}, BoxAt{24, moov_bytes}, file.size()).error().message,
            "ftyp [0, 32) y moov [24, " + std::to_string(24 + moov.size) + ") se solapan");
  // The bytes must be one box exactly: two ftyps of 28 bytes arrive as 56 while the first header
  // declares 28.
  const Bytes two_ftyp = join({Bytes(ftyp_bytes.begin(), ftyp_bytes.end()), Bytes(ftyp_bytes.begin(), ftyp_bytes.end())});
  EXPECT_EQ(hls_layout_from_boxes(BoxAt{0, two_ftyp}, BoxAt{moov.start, moov_bytes}, file.size()).error().message,
            "la caja ftyp declara 28 B y llegaron 56");
  const Bytes moov_and_more = join({Bytes(moov_bytes.begin(), moov_bytes.end()), Bytes(2, 0)});
  EXPECT_EQ(hls_layout_from_boxes(std::nullopt, BoxAt{moov.start, moov_and_more}, file.size()).error().message,
            "la caja moov declara " + std::to_string(moov.size) + " B y llegaron " + std::to_string(moov.size + 2));
  // The start plus the moov's size would wrap around 64 bits, and a wrapped end could look like a
  // small valid range.
  EXPECT_EQ(hls_layout_from_boxes(std::nullopt, BoxAt{UINT64_MAX - 10, moov_bytes}, file.size()).error().message,
            "rango de caja fuera de u64 en " + std::to_string(UINT64_MAX - 10));
}

// Files every path must refuse alike, the whole file's plan and both layouts of a video still
// arriving, or a download and a range cut would build pieces the plan never names.
TEST(HlsLayout, TheFileAndItsLayoutsRefuseTheSameFiles) {
  const auto refusals = [](const Bytes& file) {
    const auto boxes = top_level_boxes_prefix(file);
    const auto ftyp = find_box(boxes, "ftyp");
    // Dereferenced without a test, so a file given to this lambda must have a readable moov; the
    // ftyp may be absent.
    const BoxHeader moov = *find_box(boxes, "moov");
    std::optional<BoxAt> ftyp_at;
    if (ftyp) ftyp_at = BoxAt{ftyp->start, box_bytes(file, *ftyp)};
    const auto plan = build_hls_plan(file);
    const auto prefix = parse_mp4_prefix(file, file.size());
    const auto from_boxes = hls_layout_from_boxes(ftyp_at, BoxAt{moov.start, box_bytes(file, moov)}, file.size());
    return std::vector<std::string>{plan ? "built" : plan.error().message, prefix ? "built" : prefix.error().message,
                                    from_boxes ? "built" : from_boxes.error().message};
  };
  const auto all = [](const std::string& text) { return std::vector<std::string>(3, text); };
  const std::vector<TrackSpec> tracks{video_track(50, 10, 40, 25), audio_track(94, 6, 1024, 48000)};

  // The first box is no ftyp; the ftyp comes last and its size says "to the end of the file". Put
  // in front of the moov in an init, it would swallow the moov.
  Bytes ftyp_last = mp4_file(tracks);
  // Changes the last letter of the type and leaves the size alone, so the first box is no longer
  // an ftyp but the boxes behind it are still found.
  ftyp_last[7] = '`';
  append(ftyp_last, join({u32s({0}), to_bytes("ftyp"), to_bytes("isom"), u32s({0x200}), Bytes{'i'}}));
  EXPECT_EQ(refusals(ftyp_last), all("ftyp hasta el final del archivo"));

  // The moov first and the last video sample one byte longer than the file holds: it could never
  // be cut.
  Bytes longer = fast_start_file({video_track(50, 10, 40, 25)});
  // Shows that the file is accepted before the change, so the refusal below comes from the one
  // added byte.
  ASSERT_TRUE(build_hls_plan(longer));
  const std::size_t stsz = std::string_view(reinterpret_cast<const char*>(longer.data()), longer.size()).find("stsz") - 4;
  // In an stsz box the sizes start at 20, after the header, the common size and the count; entry
  // 49 is the last of 50.
  const std::size_t last_size = stsz + 20 + 4 * 49;
  store_u32(longer.data() + last_size, load_u32(longer, last_size) + 1);
  // The last sample started 10 bytes before the end of the file; at 11 bytes it ends one past it.
  const std::string beyond = "muestra de vídeo [" + std::to_string(longer.size() - 10) + ", " +
                             std::to_string(longer.size() + 1) + ") fuera de un archivo de " +
                             std::to_string(longer.size()) + " B";
  EXPECT_EQ(refusals(longer), all(beyond));
}

}  // namespace
}  // namespace corvetail::core
