/*
 * Whole files from the MP4 builder are turned into HLS plans, whose playlist text, hashes and box
 * fields are compared with values worked out by hand. Segment bytes are read back through a small
 * view that finds the moof, its trafs and the mdat, so the fields can be read at their offsets
 * from a box's start. Other tests cover where segments are cut, how the init differs from the
 * source moov, and which files are refused with which message. Plans are also built twice, because
 * the pieces are named by their hashes and must come out the same.
 */
#include "core/media/hls_plan.hpp"

#include <gtest/gtest.h>

#include "core/media/hls_layout.hpp"
#include "tests/core/media/mp4_builder.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

// Success also becomes a text, so a file that is planned by mistake shows up as a plain mismatch
// with the expected message.
std::string plan_failure(const Bytes& file) {
  const auto plan = build_hls_plan(file);
  return plan ? "built" : plan.error().message;
}

TEST(HlsPlan, RefusesFilesItCannotPlanWithTheirOwnText) {
  TrackSpec text = video_track(2, 4, 40, 1);
  text.handler = "text";
  TrackSpec no_timescale = video_track(2, 4, 40, 1, 0);
  Bytes wide_moov = mp4_file({video_track(2, 4, 40, 1)});
  const auto moov = *find_box(*top_level_boxes(wide_moov), "moov");
  // The same moov behind a 64-bit size header.
  Bytes header = join({u32s({1}), to_bytes("moov"), u32s({0, static_cast<std::uint32_t>(moov.size + 8)})});
  // Size 1 announces a 64-bit size after the type. The 16-byte header replaces one of 8, hence the
  // size plus 8, and as the moov is behind the mdat the chunk offsets still hold.
  wide_moov.erase(wide_moov.begin() + static_cast<std::ptrdiff_t>(moov.start),
                  wide_moov.begin() + static_cast<std::ptrdiff_t>(moov.start + 8));
  wide_moov.insert(wide_moov.begin() + static_cast<std::ptrdiff_t>(moov.start), header.begin(), header.end());

  EXPECT_EQ(plan_failure(join({default_ftyp(), box("mdat", Bytes(4, 0))})), "no moov box found");
  // An audio track counts as usable but cannot carry a plan alone, while a track with another
  // handler is not counted at all, hence the two messages.
  EXPECT_EQ(plan_failure(mp4_file({audio_track(3, 4, 1024, 48000)})), "no video track");
  EXPECT_EQ(plan_failure(mp4_file({text})), "no usable tracks in MP4");
  EXPECT_EQ(plan_failure(mp4_file({no_timescale})), "video track with timescale 0");
  EXPECT_EQ(plan_failure(wide_moov), "moov with a 64-bit size header");
  // 28 is the length of the ftyp and so the position of the bad box; 5 is below the 8 bytes of a
  // header.
  EXPECT_EQ(plan_failure(join({default_ftyp(), u32s({5}), to_bytes("free")})), "invalid box size 5 at 28");
  EXPECT_EQ(hls_layout_from_boxes(std::nullopt, BoxAt{0, ByteView(wide_moov).subspan(moov.start)}, wide_moov.size())
                .error()
                .message,
            "moov with a 64-bit size header");
}

TEST(HlsPlan, TenSecondsWithASyncSampleEachSecondMakeSegmentsOfFourFourAndTwo) {
  const Bytes file = mp4_file({video_track(250, 10, 40, 25), audio_track(469, 6, 1024, 48000)});
  const auto plan = build_hls_plan(file);
  ASSERT_TRUE(plan) << plan.error().message;
  const BoxHeader moov = *find_box(*top_level_boxes(file), "moov");
  // Boundaries are sample indexes closed by the sample count. At 40 ms per sample, 100 samples
  // make 4 s and the last 50 make 2 s.
  EXPECT_EQ(hls_segment_boundaries(parse_tracks(file, moov)->at(0)), (std::vector<std::size_t>{0, 100, 200, 250}));
  ASSERT_EQ(plan->segments.size(), 3u);
  EXPECT_DOUBLE_EQ(plan->segments[0].duration, 4.0);
  EXPECT_DOUBLE_EQ(plan->segments[2].duration, 2.0);
  EXPECT_EQ(plan->segments[2].index, 2u);
  std::string expected = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
                         "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"init_" + plan->init_hash + ".mp4\"\n";
  for (std::size_t k = 0; k < 3; ++k) {
    expected += (k < 2 ? "#EXTINF:4.000000,\nseg_" : "#EXTINF:2.000000,\nseg_") + plan->segment_hashes[k] + ".m4s\n";
    EXPECT_EQ(plan->segment_hashes[k], hls_piece_hash(plan->segments[k].bytes));
  }
  EXPECT_EQ(plan->playlist, expected + "#EXT-X-ENDLIST\n");

  const auto again = build_hls_plan(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->init, plan->init);
  EXPECT_EQ(again->segment_hashes, plan->segment_hashes);
}

// The target must cover the longest segment. Sync samples are numbered from 1, so 1, 43 and 83 are
// indexes 0, 42 and 82, and samples of 100 ms give 42, 40 and 15 samples per segment; 4.2 s rounds
// up to 5.
TEST(HlsPlan, TargetDurationIsTheLongestSegmentRoundedUp) {
  TrackSpec video = video_track(97, 10, 100, 1000);
  video.sync = {1, 43, 83};  // segments of 4.2, 4.0 and 1.5 seconds
  const auto plan = build_hls_plan(mp4_file({video}));
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->segments.size(), 3u);
  EXPECT_NE(plan->playlist.find("#EXT-X-TARGETDURATION:5\n#"), std::string::npos);
  EXPECT_NE(plan->playlist.find("#EXTINF:4.200000,"), std::string::npos);
  EXPECT_NE(plan->playlist.find("#EXTINF:1.500000,"), std::string::npos);

  // Half a second of video rounds up to 1.
  const auto short_plan = build_hls_plan(mp4_file({video_track(5, 10, 100, 1)}));
  ASSERT_TRUE(short_plan);
  EXPECT_NE(short_plan->playlist.find("#EXT-X-TARGETDURATION:1\n"), std::string::npos);
  // With a sync interval longer than the track, sample 0 is the one place to cut, so the 10 s stay
  // in a single segment.
  const auto one_sync = build_hls_plan(mp4_file({video_track(250, 10, 40, 1000)}));
  ASSERT_TRUE(one_sync);
  ASSERT_EQ(one_sync->segments.size(), 1u);
  EXPECT_DOUBLE_EQ(one_sync->segments[0].duration, 10.0);
  // Without segments there is no longest one, and the target is still 1, not 0.
  EXPECT_EQ(build_vod_playlist("i", {}, {}, 0).find("#EXT-X-TARGETDURATION:1\n") != std::string::npos, true);
}

// The boxes of a segment, read back: moof > (mfhd, traf > (tfhd, tfdt, trun)), then mdat.
struct SegmentView {
  // A view, not a copy: the segment's bytes must outlive this object.
  ByteView bytes;
  std::vector<BoxHeader> trafs;
  BoxHeader moof, mdat;

  explicit SegmentView(ByteView segment) : bytes(segment) {
    const auto top = *top_level_boxes(segment);
    moof = top.at(0);
    mdat = top.at(1);
    const auto children = *child_boxes(segment, moof);  // a loop over `*` of the temporary would dangle
    for (const BoxHeader& child : children) {
      if (child.is("traf")) trafs.push_back(child);
    }
  }
  BoxHeader child(const BoxHeader& traf, std::string_view type) const { return *find_box(*child_boxes(bytes, traf), type); }
  // `at` counts from the start of the trun box: version and flags at 8, sample count at 12, data
  // offset at 16, sample entries from 20.
  std::uint32_t trun_word(const BoxHeader& traf, std::size_t at) const { return load_u32(bytes, child(traf, "trun").start + at); }
};

TEST(HlsPlan, SegmentsCarryTheirSamplesAndTheAudioOfTheirTimeWindow) {
  TrackSpec video = video_track(250, 10, 40, 25);
  video.composition = std::vector<std::uint32_t>(250, 80);
  // 40 audio samples of 1024 / 48000 s end at about 0.85 s, so only the first segment has audio to
  // carry.
  const Bytes file = mp4_file({video, audio_track(40, 6, 1024, 48000)});  // under a second of audio
  const auto plan = build_hls_plan(file);
  ASSERT_TRUE(plan);

  const SegmentView first(plan->segments[0].bytes);
  ASSERT_EQ(first.trafs.size(), 2u);
  EXPECT_EQ(first.trun_word(first.trafs[0], 8), 0x01000F01u) << "composition offsets: version 1";
  EXPECT_EQ(first.trun_word(first.trafs[0], 12), 100u);
  // The data offset counts from the start of the moof, so the first sample lies after the moof and
  // the mdat's 8-byte header.
  EXPECT_EQ(first.trun_word(first.trafs[0], 16), first.moof.size + 8);
  // The audio run stores duration and size per sample, without the flags and composition offsets
  // of the video run.
  EXPECT_EQ(first.trun_word(first.trafs[1], 8), 0x00000301u);
  EXPECT_EQ(first.trun_word(first.trafs[1], 12), 40u);
  // Audio follows the segment's video in the same mdat, 100 samples of 10 bytes further on.
  EXPECT_EQ(first.trun_word(first.trafs[1], 16), first.moof.size + 8 + 1000);
  EXPECT_EQ(first.mdat.size, 8u + 1000 + 240);
  EXPECT_EQ(first.bytes[first.mdat.start + 8], 16) << "video sample 0 first";
  EXPECT_EQ(first.bytes[first.mdat.start + 8 + 1000], 32) << "then audio sample 0";

  const SegmentView second(plan->segments[1].bytes);
  ASSERT_EQ(second.trafs.size(), 1u) << "no audio starts between 4 s and 8 s";
  EXPECT_EQ(second.trun_word(second.trafs[0], 16), second.moof.size + 8);
  const BoxHeader tfdt = second.child(second.trafs[0], "tfdt");
  // The decode time is in the track's own units: 100 samples of 40 ticks come before this segment.
  EXPECT_EQ(load_u64(second.bytes, tfdt.start + 12), 4000u);
  // This flag makes the moof the base of data offsets, which the offsets above depend on.
  EXPECT_EQ(load_u32(second.bytes, second.child(second.trafs[0], "tfhd").start + 8), 0x00020000u);
  // Sequence numbers start at 1 while segment indexes start at 0.
  EXPECT_EQ(load_u32(second.bytes, second.moof.start + 20), 2u) << "sequence number";

  const auto plain = build_hls_plan(mp4_file({video_track(50, 10, 40, 25)}));
  const SegmentView no_composition(plain->segments[0].bytes);
  EXPECT_EQ(no_composition.trun_word(no_composition.trafs[0], 8), 0x00000701u);
  // Per sample: duration, size, flags (sync, then not).
  EXPECT_EQ(no_composition.trun_word(no_composition.trafs[0], 28), 0x02000000u);
  // Entries have 12 bytes here, so the flags are at 28 for sample 0 and at 40 for sample 1. The
  // first value marks a sample that depends on no other, the second a dependent, non-sync one.
  EXPECT_EQ(no_composition.trun_word(no_composition.trafs[0], 40), 0x01010000u);
}

TEST(HlsPlan, InitSegmentIsTheMoovWithEmptyTablesAndFragmentDefaults) {
  const Bytes file = mp4_file({video_track(50, 10, 40, 25), audio_track(10, 6, 1024, 48000)}, false);
  const auto plan = build_hls_plan(file);
  ASSERT_TRUE(plan);
  const ByteView init = plan->init;
  const auto top = *top_level_boxes(init);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].size, 28u);
  // The explicit length of 20 keeps the zero bytes in the middle, where a plain C string would
  // end.
  EXPECT_EQ(as_text(init.subspan(8, 20)), std::string_view("isom\0\0\0\0isomiso6mp41", 20));
  const auto children = *child_boxes(init, top[1]);
  EXPECT_EQ(load_u32(init, children.front().start + 24), 0u) << "mvhd duration";
  ASSERT_TRUE(children.back().is("mvex"));
  const auto trexes = *child_boxes(init, children.back());
  ASSERT_EQ(trexes.size(), 2u);
  EXPECT_EQ(trexes[1].size, 32u);
  // Offset 12 of a trex is the track ID and 16 the default sample description index, which counts
  // from 1.
  EXPECT_EQ(load_u32(init, trexes[1].start + 12), 2u);
  EXPECT_EQ(load_u32(init, trexes[1].start + 16), 1u);
  const auto tracks = *parse_tracks(init, top[1]);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_TRUE(tracks[0].samples.empty());
  EXPECT_TRUE(tracks[1].samples.empty());
  // Emptied tables keep their room in the moov, so it grows just by the mvex: 8 bytes of header
  // and two trex of 32, 72 in total.
  EXPECT_EQ(top[1].size, find_box(*top_level_boxes(file), "moov")->size + 8 + 2 * 32);
}

TEST(HlsPlan, SamplesThatShareBytesAreRefused) {
  // Every sample claims the same bytes, so the segments would outgrow the file many times.
  Bytes file = mp4_file({video_track(40, 100, 40, 1)});
  const auto moov = *find_box(*top_level_boxes(file), "moov");
  for (std::size_t at = moov.start; at + 16 < file.size(); ++at) {
    const std::string_view type = as_text(ByteView(file).subspan(at + 4, 4));
    if (type == "stco") {
      // Relies on one chunk per sample: every sample then starts at 100.
      for (std::size_t k = 0; k < 40; ++k) store_u32(file.data() + at + 16 + 4 * k, 100);
    } else if (type == "stsz") {
      for (std::size_t k = 0; k < 40; ++k) store_u32(file.data() + at + 20 + 4 * k, 1000);
    }
  }
  // 40 samples of 1000 bytes claim 40000, yet the furthest ends at 100 + 1000 = 1100, which is
  // possible only if they overlap.
  EXPECT_EQ(plan_failure(file), "muestras de 40000 B que acaban en 1100: se solapan");
  const BoxHeader moov_after = *find_box(*top_level_boxes(file), "moov");
  // The layout made from the moov alone must refuse with the same text as the plan.
  EXPECT_EQ(hls_layout_from_boxes(std::nullopt, BoxAt{moov_after.start, box_bytes(file, moov_after)}, file.size())
                .error()
                .message,
            "muestras de 40000 B que acaban en 1100: se solapan");
}

}  // namespace
}  // namespace corvetail::core
