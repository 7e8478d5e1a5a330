/*
 * Locates the MP4 index (moov) of a stored video and derives the byte range of each HLS segment,
 * or reports which bytes are still missing. Tests describe presence through a ByteAvailability
 * separately from the file, so a complete file can be treated as half downloaded. The later tests
 * go through the context instead, where results and waiting states are cached per video and
 * missing ranges are passed to the download view. An index at the end is accepted only when the
 * init built from it matches the manifest, so those tests publish a video first.
 */
#include "app/media_server/segments/mp4_layout_index.hpp"

#include <gtest/gtest.h>

#include "app/media_server/segments/partial_layout_cache.hpp"
#include "core/media/mp4_boxes.hpp"
#include "tests/app/media_server/segments/fake_download_view.hpp"
#include "tests/app/media_server/segments/hls_video_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using testing::HlsVideoTest;
using testing::PublishedVideo;

class LayoutIndex : public HlsVideoTest {
 protected:
  LayoutOutcome outcome(const PublishedVideo& video, const ByteAvailability& available) {
    return compute_layout(video.file, video.key_hex, available, *store, video.cid);
  }
  // Without a chunk map, the first `present` bytes count as arrived and the rest as missing.
  static ByteAvailability prefix(std::uint64_t total, std::uint64_t present) {
    return ByteAvailability{.chunk_map = std::nullopt, .total_size = total, .chunk_size = kWholeFileChunkSize, .prefix_len = present};
  }
  core::BoxHeader moov_of(ByteView file) { return *core::find_box(core::top_level_boxes_prefix(file), "moov"); }
};

TEST_F(LayoutIndex, AnIndexAtTheEndIsCheckedAgainstTheManifestsInit) {
  make();
  const core::BoxHeader moov = moov_of(original);
  for (const bool sealed : {false, true}) {
    const PublishedVideo video = publish(sealed);
    // The size is that of the plain bytes for the sealed video too: layout offsets and
    // availability are counted in plain bytes.
    const auto whole = outcome(video, whole_file_availability(original.size()));
    const auto* at_end = std::get_if<IndexAtEnd>(&whole);
    ASSERT_NE(at_end, nullptr) << sealed;
    EXPECT_EQ(at_end->index_start, moov.start);
    EXPECT_EQ(at_end->index_end, moov.end());
    EXPECT_EQ(at_end->layout.segment_ranges.size(), 3u);
  }
  const PublishedVideo video = publish(false);
  // Every header window but not the whole moov: only the moov range is asked for.
  ByteAvailability holes{.chunk_map = std::vector<std::uint8_t>((original.size() + 1023) / 1024, 1),
                         .total_size = original.size(), .chunk_size = 1024};
  (*holes.chunk_map)[(moov.start + moov.size / 2) / 1024] = 0;
  // One 1 KiB chunk in the middle of the moov is marked absent, yet the request covers the whole
  // box and not just the hole.
  const auto need = std::get<NeedBytes>(outcome(video, holes));
  EXPECT_EQ(need.reason, NeedBytes::Reason::EndIndex);
  EXPECT_EQ(need.ranges, (std::vector<PlainRange>{{moov.start, moov.end()}}));

  const auto header = std::get<NeedBytes>(outcome(video, prefix(original.size(), 0)));
  EXPECT_EQ(header.reason, NeedBytes::Reason::BoxHeader);
  // A box header is asked for as a 16-byte window, enough for the long form with a 64-bit size.
  EXPECT_EQ(header.ranges, (std::vector<PlainRange>{{0, 16}}));
  // The window is clipped to the object: with 10 bytes in total it becomes 0 to 10.
  EXPECT_EQ(std::get<NeedBytes>(outcome(video, prefix(10, 0))).ranges, (std::vector<PlainRange>{{0, 10}}));

  const auto complete = compute_layout_complete(video.file, std::nullopt, original.size(), std::nullopt);
  EXPECT_EQ(complete.error().message, "sin manifiesto con el que validar el init del índice al final");
  // Both CIDs are cut to 16 characters in the message, so the 20 given here show up as 16.
  const auto wrong = compute_layout_complete(video.file, std::nullopt, original.size(), std::string(20, 'a'));
  EXPECT_EQ(wrong.error().message, "el init montado del índice al final da CID " + video.init_cid.substr(0, 16) +
                                       " y el manifiesto dice " + std::string(16, 'a'));
  // With the declared size one byte short, the moov runs past the end and its header is rejected
  // before the manifest's init matters.
  const auto cut_short = compute_layout_complete(video.file, std::nullopt, moov.end() - 1, video.init_cid);
  EXPECT_EQ(cut_short.error().message.rfind("cabecera de caja ilegible: ", 0), 0u) << cut_short.error().message;
  // The walk stops at the first header it lacks. Once those 16 bytes are present, the next request
  // is the full moov.
  EXPECT_EQ(std::get<NeedBytes>(outcome(video, prefix(original.size(), moov.start))).ranges,
            (std::vector<PlainRange>{{moov.start, moov.start + 16}}));
  EXPECT_EQ(std::get<NeedBytes>(outcome(video, prefix(original.size(), moov.start + 16))).ranges,
            (std::vector<PlainRange>{{moov.start, moov.end()}}));
}

TEST_F(LayoutIndex, AnIndexInFrontNeedsNoManifest) {
  make("-movflags +faststart");
  const core::BoxHeader moov = moov_of(original);
  const std::string cid(64, 'f');
  // The CID is an arbitrary name and no manifest is stored under it, so a layout that consulted
  // the store would fail here.
  core::testing::write_file(context.media_root / cid, original);
  PublishedVideo video;
  video.cid = cid;
  video.file = context.media_root / cid;
  EXPECT_TRUE(std::holds_alternative<IndexAtFront>(outcome(video, whole_file_availability(original.size()))));
  const auto need = std::get<NeedBytes>(outcome(video, prefix(original.size(), moov.start + 16)));
  EXPECT_EQ(need.reason, NeedBytes::Reason::FrontIndex);
  // For an index in front the range starts at byte 0 and not at the moov, so the boxes before it
  // are requested as well.
  EXPECT_EQ(need.ranges, (std::vector<PlainRange>{{0, moov.end()}}));
  EXPECT_TRUE(compute_layout_complete(video.file, std::nullopt, original.size(), std::nullopt));
  // The availability claims 9 of 9 bytes present, but the path does not exist: failing to open is
  // an outcome of its own, not a request for bytes.
  EXPECT_TRUE(std::holds_alternative<CannotOpen>(compute_layout(folder_ / "none", std::nullopt, prefix(9, 9), *store, cid)));
}

TEST_F(LayoutIndex, HandMadeTopLevelsFailWithTheirOwnTexts) {
  const auto file_of = [&](const Bytes& bytes) {
    core::testing::write_file(folder_ / "hand.mp4", bytes);
    const auto done = compute_layout_complete(folder_ / "hand.mp4", std::nullopt, bytes.size(), std::nullopt);
    return done ? std::string("(layout)") : done.error().message;
  };
  // Builds a zero-filled box. In MP4 a size field of 0 means the box reaches the end of the file,
  // so that case writes 0 but still emits the 8 header bytes. Other sizes must be at least 8, or
  // the resize would cut the header.
  const auto box = [](std::string_view type, std::uint32_t size) {
    Bytes out;
    core::put_u32(out, size);
    out.insert(out.end(), type.begin(), type.end());
    out.resize(size == 0 ? 8 : size, 0);
    return out;
  };
  Bytes free_boxes;
  // Fills the whole header allowance with boxes that are not a moov, so the search ends on its
  // limit and not on the end of the file.
  for (int k = 0; k < kMaxTopLevelHeaders; ++k) append(free_boxes, box("free", 8));
  Bytes to_end = box("ftyp", 32);
  append(to_end, box("mdat", 0));
  EXPECT_EQ(file_of(free_boxes), "sin moov en las primeras 32 cajas");
  // The 32 in this text is the offset of the mdat, right after the 32-byte ftyp. Nothing can
  // follow a box that runs to the end, so the search stops there.
  EXPECT_EQ(file_of(to_end), "mdat hasta el final del archivo en 32 sin moov por delante");
  EXPECT_EQ(file_of(box("free", 8)), "el archivo acaba en 8 sin moov de nivel superior");

  // A moov in front that would end one byte past the read cap is refused before any read of it.
  Bytes big_front = box("ftyp", 16);
  // A size field of 1 means that a 64-bit size follows the type. Here it is 0x10000001, or
  // 268435457; added to the 16 bytes of ftyp, the box ends at 268435473, the figure in the
  // message.
  append(big_front, Bytes{0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 0, 0x10, 0, 0, 1});
  core::testing::write_file(folder_ / "big.mp4", big_front);
  // The file holds 32 bytes while the availability claims far more, so an attempt to read the
  // index would end in a different failure.
  const auto big = compute_layout(folder_ / "big.mp4", std::nullopt, prefix(kIndexReadCap + 64, kIndexReadCap + 64),
                                  *store, "v");
  EXPECT_EQ(std::get<LayoutFailed>(big).message, "el índice delante acaba en 268435473, más allá del tope de lectura");
}

TEST_F(LayoutIndex, PartialLayoutsAreComputedOnceAndMissingBytesLoggedOncePerChange) {
  make();
  const PublishedVideo video = publish(false);
  auto downloads = std::make_shared<testing::FakeDownloadView>();
  context.downloads = downloads;
  EXPECT_FALSE(get_partial_layout(context, video.cid)) << "nothing downloading";
  downloads->downloading = video.cid;
  const core::BoxHeader moov = moov_of(original);
  // The part path is the complete file, so the presence map alone decides what may be read.
  downloads->status = PartialStatus{.part_path = video.file, .total_size = original.size(), .chunk_size = 1024,
                                    .chunk_map = std::vector<std::uint8_t>((original.size() + 1023) / 1024, 1)};
  (*downloads->status->chunk_map)[(moov.start + moov.size / 2) / 1024] = 0;
  p2p::testing::LogCapture log;
  // The hole is the same in the three calls, so the first records the waiting state and the others
  // find it unchanged.
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(get_partial_layout(context, video.cid));
  EXPECT_EQ(log.lines_with("esperando esos bytes").size(), 1u);
  EXPECT_EQ(downloads->wanted.size(), 1u) << "the router already holds the ranges";
  (*downloads->status->chunk_map)[(moov.start + moov.size / 2) / 1024] = 1;
  const auto layout = get_partial_layout(context, video.cid);
  ASSERT_TRUE(layout);
  // This compares pointers: the second call must return the same layout object, not an equal one
  // computed again.
  EXPECT_EQ(get_partial_layout(context, video.cid)->layout, layout->layout) << "from the cache";
  EXPECT_EQ(log.lines_with("layout partido listo").size(), 1u);
}

TEST(LayoutMemo, ChangesAreWaitingRangesOrKindsNotRetryTexts) {
  PartialLayoutCache cache;
  const p2p::Instant now{};
  // The first memo for a video counts as a change; repeating it does not.
  EXPECT_TRUE(cache.memo_changed("v", LayoutMemo{false, LayoutMemo::Waiting{{{0, 16}}}}, now));
  EXPECT_FALSE(cache.memo_changed("v", LayoutMemo{false, LayoutMemo::Waiting{{{0, 16}}}}, now));
  EXPECT_TRUE(cache.memo_changed("v", LayoutMemo{false, LayoutMemo::Waiting{{{0, 32}}}}, now));
  // The ranges are the same as before and just the leading flag differs, which is enough to count
  // as a change.
  EXPECT_TRUE(cache.memo_changed("v", LayoutMemo{true, LayoutMemo::Waiting{{{0, 32}}}}, now));
  EXPECT_TRUE(cache.memo_changed("v", LayoutMemo{true, LayoutMemo::Retry{"a", now + std::chrono::seconds(600)}}, now));
  // Same kind and same due time with another text: not a change, so a varying error message does
  // not log again.
  EXPECT_FALSE(cache.memo_changed("v", LayoutMemo{true, LayoutMemo::Retry{"b", now + std::chrono::seconds(600)}}, now));
  // Asked at exactly 600 s, when the stored retry falls due, so there is no earlier memo left to
  // compare with.
  EXPECT_TRUE(cache.memo_changed("v", LayoutMemo{true, LayoutMemo::Retry{"b", now + std::chrono::seconds(1200)}},
                                 now + std::chrono::seconds(600)))
      << "a retry that fell due is dropped first";
}

}  // namespace
}  // namespace corvetail::app
