/*
 * Checks how separate sample tables become one list of samples, each with its offset, size,
 * duration, composition offset and sync mark, and then how whole files become tracks. Tables lays
 * single boxes out in one buffer and calls build_sample_table directly, which allows combinations
 * that the file builder does not produce. The later tests go through mp4_file, so they also cover
 * the walk from moov down to the tables.
 */
#include "core/media/mp4_tracks.hpp"

#include <gtest/gtest.h>

#include "tests/core/media/mp4_builder.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

// One stbl's tables laid out in a buffer, as build_sample_table receives them.
struct Tables {
  // These are whole boxes, header included. The three here must be filled, because box_at finds no
  // box in empty bytes; an empty optional below means that the track lacks that table.
  Bytes stts, stsc, stsz;
  std::optional<Bytes> stco{}, co64{}, stss{}, ctts{};

  Result<std::vector<Mp4Sample>> samples() const {
    Bytes buffer;
    const auto place = [&](const Bytes& b) {
      // Taken before the append, this is where the new box starts, and the buffer's size
      // afterwards is its end.
      const std::uint64_t at = buffer.size();
      append(buffer, b);
      return *box_at(buffer, at, buffer.size());
    };
    const auto maybe = [&](const std::optional<Bytes>& b) { return b ? std::optional(place(*b)) : std::nullopt; };
    SampleTableBoxes boxes{place(stts), place(stsc), place(stsz)};
    boxes.stco = maybe(stco);
    boxes.co64 = maybe(co64);
    boxes.stss = maybe(stss);
    boxes.ctts = maybe(ctts);
    return build_sample_table(buffer, boxes);
  }
};

// The values start right after version and flags, so the first is the entry count, except in stsz,
// where the common size comes before the count.
Bytes table(std::string_view type, std::initializer_list<std::uint32_t> values) { return full_box(type, 0, u32s(values)); }

// The failure text of the tables' samples, or a word saying they were read.
std::string failure_of(const Tables& tables) {
  const auto samples = tables.samples();
  return samples ? "(read without failure)" : samples.error().message;
}

TEST(Mp4Tracks, SampleTableCombinesItsTables) {
  Tables t{.stts = table("stts", {2, 3, 100, 1, 50}),
           .stsc = table("stsc", {2, 1, 2, 1, 3, 1, 1}),  // chunk 1-2: 2 samples each, from chunk 3: 1
           .stsz = table("stsz", {0, 4, 10, 20, 30, 40}),
           .stco = table("stco", {3, 1000, 2000, 3000}),
           .co64 = full_box("co64", 0, u32s({1, 0, 9999})),  // ignored beside a stco
           .stss = table("stss", {2, 1, 3}),
           .ctts = table("ctts", {2, 1, 1, 2, 7})};
  const auto samples = t.samples();
  ASSERT_TRUE(samples) << samples.error().message;
  // Chunk 1 holds the first two samples, at 1000 and 1000 + 10, and chunk 2 the others, at 2000
  // and 2000 + 30; chunk 3 is left without samples. The ctts runs cover three samples with 1, 7
  // and 7, so the fourth gets 0. The stss lists samples 1 and 3, counted from 1.
  const std::vector<Mp4Sample> expected{{1000, 10, 100, 1, true},
                                        {1010, 20, 100, 7, false},
                                        {2000, 30, 100, 7, true},
                                        {2030, 40, 50, 0, false}};
  EXPECT_EQ(*samples, expected);
}

TEST(Mp4Tracks, UniformSizesNoSyncTableAndCo64) {
  // The co64 words pair up as high and low halves: 1 and 16 make 0x100000010, which 32 bits could
  // not hold. Without an stss, the three samples must be marked as sync samples.
  Tables t{.stts = table("stts", {1, 3, 40}),
           .stsc = table("stsc", {0}),  // empty: one sample per chunk
           .stsz = table("stsz", {16, 3}),  // every sample 16 bytes
           .co64 = full_box("co64", 0, u32s({3, 1, 0, 1, 16, 1, 32}))};
  const auto samples = t.samples();
  ASSERT_TRUE(samples) << samples.error().message;
  ASSERT_EQ(samples->size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*samples)[k].offset, 0x100000000u + 16 * k);
    EXPECT_EQ((*samples)[k].size, 16u);
    EXPECT_TRUE((*samples)[k].sync);
  }
}

TEST(Mp4Tracks, DeclaredCountsCannotOutgrowTheSampleSizeTable) {
  // A few bytes of stts and ctts declaring four billion samples give only the stsz's three.
  Tables t{.stts = table("stts", {1, 0xFFFFFFFF, 40}),
           .stsc = table("stsc", {1, 1, 0xFFFFFFFF, 1}),
           .stsz = table("stsz", {0, 3, 5, 6, 7}),
           .stco = table("stco", {1, 100}),
           .ctts = table("ctts", {1, 0xFFFFFFFF, 2})};
  const auto samples = t.samples();
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 3u);
  // The single chunk starts at 100, and the third sample follows the 5 and 6 bytes of the first
  // two: 100 + 5 + 6 = 111.
  EXPECT_EQ(samples->back().offset, 111u);
  EXPECT_EQ(samples->back().composition_offset, 2u);

  Tables uniform = t;
  // A common size needs no list, so the length of the table cannot bound the count as it does
  // above. The constant bounds it instead, and one sample more must fail.
  uniform.stsz = table("stsz", {1, kMaxUniformSizeSamples + 1});
  EXPECT_EQ(failure_of(uniform), "broken stsz table");
  // Each variant starts from the valid `t` and changes one table, so the message can be tied to
  // that change.
  Tables no_chunks = t;
  no_chunks.stco.reset();
  EXPECT_EQ(failure_of(no_chunks), "no stco or co64");
  Tables short_stts = t;
  // Declares two runs but holds one. The stss below declares three entries and holds one.
  short_stts.stts = table("stts", {2, 3, 40});
  EXPECT_EQ(failure_of(short_stts), "broken stts table");
  Tables short_stss = t;
  short_stss.stss = table("stss", {3, 1});
  EXPECT_EQ(failure_of(short_stss), "broken stss table");
}

TEST(Mp4Tracks, ParseTracksKeepsAudioAndVideoAndLeavesOutTheRest) {
  TrackSpec text = video_track(2, 4, 40, 1);
  text.id = 3;
  text.handler = "text";
  TrackSpec video = video_track(3, 4, 40, 1);
  // Replaces the 1, 2, 3 that a gop of 1 gave, so that the middle sample is not a sync sample.
  video.sync = {1, 3};
  TrackSpec audio = audio_track(2, 4, 1024, 48000);
  // The kept tracks stay in file order: with the text track gone, audio comes first although its
  // id is higher.
  const Bytes file = mp4_file({text, audio, video});
  const auto moov = *find_box(*top_level_boxes(file), "moov");
  const auto tracks = parse_tracks(file, moov);
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_TRUE((*tracks)[0].audio);
  EXPECT_EQ((*tracks)[0].timescale, 48000u);
  EXPECT_FALSE((*tracks)[1].audio);
  EXPECT_EQ((*tracks)[1].track_id, 1u);
  EXPECT_EQ(((*tracks)[1].width), 320u);
  const auto& samples = (*tracks)[1].samples;
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_TRUE(samples[0].sync);
  EXPECT_FALSE(samples[1].sync);
  EXPECT_TRUE(samples[2].sync);
  // The video samples lie after those of the other two tracks in the mdat, so reading the right
  // byte shows that offsets count from the start of the file.
  EXPECT_EQ(file[samples[2].offset], 16 + 2);  // the builder's fill byte of video sample 2
  // The stsd is kept as a whole box, with its header, not just its payload.
  EXPECT_EQ((*tracks)[1].sample_description, full_box("stsd", 0, u32s({0})));
}

TEST(Mp4Tracks, VideoDimensionsTakeTheLargestPicture) {
  TrackSpec small = video_track(1, 4, 40, 1);
  small.width = 160;
  small.height = 120;
  TrackSpec large = video_track(1, 4, 40, 1);
  large.id = 2;
  large.width = 1920;
  large.height = 1080;
  large.turned = true;
  // The largest picture comes last, so taking the first video track would fail here. Its 1920 by
  // 1080 is reported as shown after the turn, 1080 by 1920.
  EXPECT_EQ(mp4_video_dimensions(mp4_file({small, audio_track(1, 4, 1024, 48000), large})), (PictureSize{1080, 1920}));
  EXPECT_EQ(mp4_video_dimensions(to_bytes("no es un mp4")), std::nullopt);
}

}  // namespace
}  // namespace corvetail::core
