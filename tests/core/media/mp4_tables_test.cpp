/*
 * Checks the table readers on payloads that start at the version and flags word, with no box
 * header, and then a whole plan built over a damaged table. A reader that is asked for entries
 * past its payload gives nullopt, which is different from the empty list it gives for an empty
 * range.
 */
#include "core/media/mp4_tables.hpp"

#include <gtest/gtest.h>

#include "core/media/hls_plan.hpp"
#include "tests/core/media/mp4_builder.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

using U32s = std::vector<std::uint32_t>;
using U64s = std::vector<std::uint64_t>;

TEST(Mp4Tables, ReadersTakeTheirEntriesAndRefuseTablesPastTheirBox) {
  // After version and flags come a common size of 0, meaning that sizes are listed one by one, the
  // count 3 and the sizes.
  const Bytes stsz = join({u32s({0, 0, 3}), u32s({5, 6, 7})});
  EXPECT_EQ(read_stsz_sizes(stsz, 0, 3), (U32s{5, 6, 7}));
  // The two numbers are a start and an end index, not a start and a count: 1 to 3 gives entries 1
  // and 2.
  EXPECT_EQ(read_stsz_sizes(stsz, 1, 3), (U32s{6, 7}));
  EXPECT_EQ(read_stsz_sizes(stsz, 0, 4), std::nullopt);
  EXPECT_EQ(read_stsz_sizes(stsz, 3, 3), U32s{});

  const Bytes stco = join({u32s({0, 2}), u32s({0xFFFFFFFF, 40})});
  EXPECT_EQ(read_stco_offsets(stco, 0, 2), (U64s{0xFFFFFFFF, 40}));
  const Bytes co64 = join({u32s({0, 1}), u32s({1, 2})});
  EXPECT_EQ(read_co64_offsets(co64, 0, 1), (U64s{0x100000002}));
  EXPECT_EQ(read_co64_offsets(co64, 0, 2), std::nullopt);
  const Bytes stsc = join({u32s({0, 2}), u32s({1, 10, 1, 4, 3, 1})});
  // An entry has three words, and the reader keeps the first chunk and the samples per chunk.
  EXPECT_EQ(read_stsc_runs(stsc, 0, 2), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 10}, {4, 3}}));
  EXPECT_EQ(read_stsc_runs(stsc, 0, 3), std::nullopt);
  // A count near 2^32 must be refused by arithmetic that cannot wrap.
  EXPECT_EQ(read_stco_offsets(stco, 0, 0xFFFFFFFF), std::nullopt);
  EXPECT_EQ(read_u32_strided(stco, 4, 3, 4), (U32s{2, 0xFFFFFFFF, 40}));
  EXPECT_EQ(read_u32_strided(stco, 8, 2, SIZE_MAX / 2), std::nullopt);
}

TEST(Mp4Tables, TrackHeaderGivesTheDisplaySize) {
  TrackSpec spec{.width = 1920, .height = 1080};
  EXPECT_EQ(tkhd_dimensions(tkhd_payload(spec)), (PictureSize{1920, 1080}));
  spec.turned = true;  // matrix (0, 65536, 0, -65536, 0, 0, 0, 0, 1073741824)
  EXPECT_EQ(tkhd_dimensions(tkhd_payload(spec)), (PictureSize{1080, 1920}));
  const Bytes payload = tkhd_payload(spec);
  // The version 0 payload is 40 + 36 + 8 = 84 bytes, so 83 cuts into the height.
  EXPECT_EQ(tkhd_dimensions(ByteView(payload).first(83)), std::nullopt);
  // Version 1: 64-bit times move the matrix to 52 and the size to 88.
  Bytes v1 = payload;
  v1[0] = 1;
  v1.insert(v1.begin() + 4, 12, 0);
  EXPECT_EQ(tkhd_dimensions(v1), (PictureSize{1080, 1920}));
  EXPECT_EQ(tkhd_dimensions(ByteView(v1).first(95)), std::nullopt);
}

// A stco declaring 10 chunks with room for 8 makes the video unusable: the plan fails instead
// of reading past the box.
TEST(Mp4Tables, AChunkTablePastItsBoxFailsThePlan) {
  // With one sample per chunk, the video stco declares 8 chunks and the audio one 3, so the value
  // 8 picks out the video table.
  Bytes file = mp4_file({video_track(8, 10, 40, 4), audio_track(3, 4, 1024, 48000)});
  const auto moov = *find_box(*top_level_boxes(file), "moov");
  // `at` is a possible box start: the type lies 4 bytes on, and the count 12 bytes on, after
  // version and flags.
  for (std::size_t at = moov.start; at + 16 < file.size(); ++at) {
    if (as_text(ByteView(file).subspan(at + 4, 4)) == "stco" && load_u32(file, at + 12) == 8) {
      store_u32(file.data() + at + 12, 10);
      break;
    }
  }
  EXPECT_EQ(build_hls_plan(file).error().message, "no video track");
}

}  // namespace
}  // namespace corvetail::core
