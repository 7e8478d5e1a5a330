/*
 * Small MP4 files are built box by box, sent through the fast-start rewrite and compared byte for
 * byte with the file expected. The rewrite is reached three ways: as a returned copy, in place
 * with a report, and as a plan that reads a file by ranges and lists the parts of the result. The
 * offset shift is also called directly, since overflowing it through a whole file would need
 * gigabytes. The last test takes a real video and uses qt-faststart and ffmpeg's frame checksums
 * as references.
 */
#include "core/media/faststart.hpp"

#include <gtest/gtest.h>

#include "core/media/mp4_tracks.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/core/media/mp4_builder.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

// A moov whose one track has chunk offset table `table` ("stco" or "co64" with its entries).
Bytes moov_with_table(const Bytes& table) {
  return box("moov", box("trak", box("mdia", box("minf", box("stbl", table)))));
}

// The entry count comes before the entries, so after the 12-byte full box header the first entry
// sits 16 bytes into the box.
Bytes stco(std::initializer_list<std::uint32_t> entries) {
  return full_box("stco", 0, join({u32s({static_cast<std::uint32_t>(entries.size())}), u32s(entries)}));
}

// The prefix reader lists the boxes in front of a tail that is no box, so the 7 trailing bytes of
// the first test do not spoil the list.
std::vector<std::string> box_types(ByteView file) {
  std::vector<std::string> out;
  for (const BoxHeader& b : top_level_boxes_prefix(file)) out.push_back(b.type);
  return out;
}

TEST(FastStart, MovesTheMoovBeforeTheFirstMdatAndShiftsTheOffsetsIntoIt) {
  const Bytes ftyp = default_ftyp();
  const Bytes free = box("free", Bytes(4, 0));
  const Bytes mdat = box("mdat", Bytes(100, 0xAB));
  // With a 28-byte ftyp and a 12-byte free box, the mdat is at 40 and the moov at 148, so the
  // table holds 48, 40, 148 and 648. The moov is 72 bytes long: the first three become 120, 112
  // and 220, while 648 stays, because bytes behind the old moov do not move.
  const std::uint32_t mdat_at = static_cast<std::uint32_t>(ftyp.size() + free.size());
  const std::uint32_t moov_at = mdat_at + 108;
  // Into the mdat, the mdat's own header, the old moov's place, and behind the old moov.
  const Bytes moov = moov_with_table(stco({mdat_at + 8, mdat_at, moov_at, moov_at + 500}));
  const Bytes trailing{1, 2, 3, 4, 5, 6, 7};
  Bytes file = join({ftyp, free, mdat, moov, trailing});

  const Bytes out = faststart_mp4(file);
  // Entries are overwritten in place and keep their width, so neither the moov nor the file
  // changes length.
  ASSERT_EQ(out.size(), file.size());
  EXPECT_EQ(box_types(out), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
  const auto shift = static_cast<std::uint32_t>(moov.size());
  const Bytes expected_moov = moov_with_table(stco({mdat_at + 8 + shift, mdat_at + shift, moov_at + shift, moov_at + 500}));
  EXPECT_EQ(out, join({ftyp, free, expected_moov, mdat, trailing}));
}

TEST(FastStart, Co64OffsetsAreShiftedToo) {
  const Bytes ftyp = default_ftyp();
  const Bytes mdat = box("mdat", Bytes(16, 1));
  // A co64 entry is a high and a low 32-bit word. Here the offset is 36, the first payload byte of
  // the mdat, and the 64-byte moov put in front moves it to 100.
  const Bytes co64 = full_box("co64", 0, join({u32s({1}), u32s({0, static_cast<std::uint32_t>(ftyp.size() + 8)})}));
  const Bytes moov = moov_with_table(co64);
  const Bytes out = faststart_mp4(join({ftyp, mdat, moov}));
  const Bytes shifted = full_box(
      "co64", 0, join({u32s({1}), u32s({0, static_cast<std::uint32_t>(ftyp.size() + 8 + moov.size())})}));
  EXPECT_EQ(out, join({ftyp, moov_with_table(shifted), mdat}));
}

TEST(FastStart, FilesItCannotOrNeedNotRewriteComeBackUnchanged) {
  const Bytes ftyp = default_ftyp();
  const Bytes mdat = box("mdat", Bytes(16, 1));
  const Bytes moov = moov_with_table(stco({40}));
  Bytes moov_size_zero = moov;
  // Size 0 means that a box runs to the end of the file. Moved in front with that size, the moov
  // would swallow the mdat.
  store_u32(moov_size_zero.data(), 0);
  // The child declares 3 bytes, less than its own 8-byte header, so its size cannot be used to
  // step to a next box.
  const Bytes bad_child = box("moov", box("trak", join({u32s({3}), to_bytes("mdia"), Bytes(8, 0)})));
  // The table announces 5 entries, 20 bytes, but its box holds a single one.
  const Bytes table_past_box = moov_with_table(full_box("stco", 0, u32s({5, 40})));
  struct Case {
    const char* name;
    Bytes file;
    FastStartOutcome outcome;
    // Compared for Failed cases alone; the other rows leave the default, which says nothing about
    // them.
    FastStartFailure failure = FastStartFailure::MalformedTopLevelBox;
  };
  const Case cases[] = {
      {"jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1}, FastStartOutcome::NotMp4},
      {"text", to_bytes("hola, esto es un texto\n"), FastStartOutcome::NotMp4},
      {"short", Bytes{0, 0, 0, 8, 'f'}, FastStartOutcome::NotMp4},
      {"already fast-start", join({ftyp, moov, mdat}), FastStartOutcome::AlreadyFastStart},
      {"malformed box after ftyp", join({ftyp, u32s({4}), to_bytes("junk")}), FastStartOutcome::Failed,
       FastStartFailure::MalformedTopLevelBox},
      {"no moov", join({ftyp, mdat}), FastStartOutcome::Failed, FastStartFailure::NoMoov},
      {"no mdat", join({ftyp, moov}), FastStartOutcome::Failed, FastStartFailure::NoMdat},
      {"two moov", join({ftyp, mdat, moov, moov}), FastStartOutcome::Failed, FastStartFailure::DuplicateMoov},
      {"moov to the end", join({ftyp, mdat, moov_size_zero}), FastStartOutcome::Failed, FastStartFailure::MoovToEndOfFile},
      {"cmov", join({ftyp, mdat, box("moov", box("cmov", Bytes(8, 0)))}), FastStartOutcome::Failed,
       FastStartFailure::CompressedMoov},
      {"child smaller than its header", join({ftyp, mdat, bad_child}), FastStartOutcome::Failed,
       FastStartFailure::MalformedBoxInMoov},
      {"table past its box", join({ftyp, mdat, table_past_box}), FastStartOutcome::Failed,
       FastStartFailure::MalformedBoxInMoov},
  };
  for (const Case& c : cases) {
    // The rewrite works on the buffer it is given, so it gets a copy and `c.file` remains as the
    // reference.
    Bytes file = c.file;
    const FastStartReport report = rewrite_faststart(file);
    EXPECT_EQ(report.outcome, c.outcome) << c.name;
    if (c.outcome == FastStartOutcome::Failed) {
      EXPECT_EQ(report.failure, c.failure) << c.name;
    }
    EXPECT_EQ(file, c.file) << c.name;
    EXPECT_EQ(faststart_mp4(c.file), c.file) << c.name;
  }
}

// The rewritten file put together from a plan's parts, as a reader of the file would.
Bytes assembled(const FastStartPlan& plan, ByteView file) {
  Bytes out;
  // A part's offset counts from the start of its own source, either the plan's patched moov or the
  // original file. A plan that rewrites nothing must still have parts that add up to the whole
  // file.
  for (const FastStartPart& part : plan.parts(file.size())) {
    append(out, (part.moved_moov ? ByteView(plan.moov) : file).subspan(part.offset, part.length));
  }
  return out;
}

TEST(FastStart, APlanOfAFileReadByRangesGivesTheRewrittenBytes) {
  const Bytes ftyp = default_ftyp();
  const Bytes mdat = box("mdat", Bytes(100, 0xAB));
  const Bytes moov = moov_with_table(stco({static_cast<std::uint32_t>(ftyp.size() + 8)}));
  const Bytes trailing{1, 2, 3};
  // One file to rewrite, one already in order and one that is no MP4: in the last two the plan
  // still succeeds, and its parts give back the input.
  for (const Bytes& file : {join({ftyp, mdat, moov, trailing}), join({ftyp, moov, mdat}), to_bytes("no es un mp4")}) {
    auto plan = plan_faststart(file.size(), memory_range_read(file), UINT64_MAX);
    ASSERT_TRUE(plan);
    EXPECT_EQ(assembled(*plan, file), faststart_mp4(file));
  }

  const Bytes file = join({ftyp, mdat, moov});
  // The limit is inclusive: this moov has 60 bytes, so 59 is refused and 60 is accepted. The
  // refusal is in the report, not an error of the call.
  auto capped = plan_faststart(file.size(), memory_range_read(file), moov.size() - 1);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->report.failure, FastStartFailure::MoovTooLarge);
  EXPECT_EQ(assembled(*capped, file), file);
  EXPECT_TRUE(plan_faststart(file.size(), memory_range_read(file), moov.size()).value().report.outcome ==
              FastStartOutcome::Rewritten);
  // Only box headers and the moov are read; a failed read is the plan's failure.
  std::uint64_t read_bytes = 0;
  const RangeRead counted = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    read_bytes += out.size();
    return memory_range_read(file)(offset, out);
  };
  ASSERT_TRUE(plan_faststart(file.size(), counted, UINT64_MAX));
  // Each header costs 16 bytes, enough for one with a 64-bit size, so 48 + 60 = 108 bytes are
  // requested and the mdat's payload is not fetched.
  EXPECT_EQ(read_bytes, 16 * 3 + moov.size()) << "three headers and the moov";
  const RangeRead broken = [](std::uint64_t, std::span<std::uint8_t>) -> Result<void> { return fail("disco roto"); };
  EXPECT_EQ(plan_faststart(file.size(), broken, UINT64_MAX).error().message, "disco roto");
}

// Offsets that could only overflow in a file of more than 4 GiB: the shift itself is checked.
TEST(FastStart, AShiftPastTheOffsetWidthFailsAndLeavesTheMoov) {
  // The shift is the moov's own size, the same for every value of its one entry.
  const auto shift = static_cast<std::uint32_t>(moov_with_table(stco({0})).size());
  // One past the limit: the moov is 60 bytes, so the entry is 0xFFFFFFC4 and adding 60 gives
  // exactly 2^32.
  Bytes narrow = moov_with_table(stco({0xFFFFFFFF - shift + 1}));
  const Bytes narrow_before = narrow;
  EXPECT_EQ(shift_chunk_offsets(narrow, 0, 0xFFFFFFFF), FastStartFailure::StcoOverflow);
  EXPECT_EQ(narrow, narrow_before);
  // A 64-bit entry of 2^64 - 16 overflows when the 64-byte moov is added, and is reported with the
  // same failure as a stco.
  Bytes wide = moov_with_table(full_box("co64", 0, u32s({1, 0xFFFFFFFF, 0xFFFFFFF0})));
  EXPECT_EQ(shift_chunk_offsets(wide, 0, UINT64_MAX), FastStartFailure::StcoOverflow);
  // The largest entry that still fits lands on 0xFFFFFFFF; an empty optional means success.
  Bytes fits = moov_with_table(stco({0xFFFFFFFF - shift}));
  EXPECT_EQ(shift_chunk_offsets(fits, 0, 0xFFFFFFFF), std::nullopt);
  EXPECT_EQ(fits, moov_with_table(stco({0xFFFFFFFF})));
  EXPECT_EQ(fast_start_failure_text(FastStartFailure::StcoOverflow),
            std::string("un offset de 32 bits (stco) desbordaría al desplazarlo"));
}

class FastStartFfmpeg : public MediaFolderTest {};

TEST_F(FastStartFfmpeg, FfmpegsDefaultFileComesOutLikeQtFaststarts) {
  const std::string original = make_video("video.mp4", 3);
  const Bytes file = read_file(original);
  const Bytes out = faststart_mp4(file);
  ASSERT_EQ(out.size(), file.size());
  EXPECT_EQ(box_types(out), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
  write_file(path("ours.mp4"), out);
  ASSERT_TRUE(run_quietly("qt-faststart " + original + " " + path("reference.mp4")));
  const Bytes reference = read_file(path("reference.mp4"));
  // Returns a view into its argument, so `out` and `reference` must outlive the comparison.
  const auto moov_of = [](ByteView bytes) { return box_bytes(bytes, *find_box(top_level_boxes_prefix(bytes), "moov")); };
  const ByteView ours_moov = moov_of(out), reference_moov = moov_of(reference);
  EXPECT_TRUE(std::equal(ours_moov.begin(), ours_moov.end(), reference_moov.begin(), reference_moov.end()));

  const auto checksums = [&](const std::string& f) { return run_command("ffmpeg -v error -i " + f + " -f framemd5 - | grep -v '^#'"); };
  const std::string expected = checksums(original);
  // A command that fails yields empty text, and two empty outputs would pass as equal below.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(checksums(path("ours.mp4")), expected);
  EXPECT_EQ(faststart_mp4(out), out) << "a second pass finds the moov in front";
}

}  // namespace
}  // namespace corvetail::core
