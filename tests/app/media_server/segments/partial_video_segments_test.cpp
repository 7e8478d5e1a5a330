/*
 * Serves HLS pieces from a video whose download is unfinished, joining bytes of the part file with
 * pieces held in the range buffer. A request looks up the layout, plans where each stretch of the
 * range comes from, then reads, unseals if needed and compares with the CID asked for. When bytes
 * are missing it fails and sends the download a hint about the range. The tests steer this through
 * the presence map, the buffer and the manual clock, and read the hints back from the fake view.
 */
#include "app/media_server/segments/partial_video_segments.hpp"

#include <gtest/gtest.h>

#include "app/media_server/segments/partial_layout_cache.hpp"
#include "tests/app/media_server/segments/fake_download_view.hpp"
#include "tests/app/media_server/segments/hls_video_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using testing::FakeDownloadView;
using testing::HlsVideoTest;
using testing::PublishedVideo;

constexpr std::uint64_t kChunk = 64 * 1024;

// A video being downloaded: its whole stored bytes sit in the part file, and the presence map
// says which chunks count as arrived.
class PartialVideoPieces : public HlsVideoTest {
 protected:
  void start_download(const PublishedVideo& published) {
    video = published;
    stored = core::testing::read_file(video.file);
    std::filesystem::remove(video.file);  // the whole file is not on this node
    const auto part = folder_ / "data" / "media" / (video.cid + ".part");
    core::testing::write_file(part, stored);
    downloads = std::make_shared<FakeDownloadView>();
    downloads->downloading = video.cid;
    // Rounds up so that a shorter last chunk has a flag as well: 65,537 bytes need two.
    const std::uint64_t chunks = (stored.size() + kChunk - 1) / kChunk;
    downloads->status = PartialStatus{.part_path = part,
                                      .total_size = stored.size(),
                                      .chunk_size = kChunk,
                                      .chunk_map = std::vector<std::uint8_t>(chunks, 1),
                                      .bytes_received = 0};
    context.downloads = downloads;
  }
  // A reference into the live status: clearing a flag makes that chunk missing from the next call
  // on.
  std::vector<std::uint8_t>& flags() { return *downloads->status->chunk_map; }
  std::optional<PartialPiece> serve(const std::string& piece) {
    return serve_piece_from_partial_video(context, video.cid, piece, piece == video.init_cid);
  }
  // Takes the chunk holding the middle of the segment: a range of 100,000 to 300,000 has its
  // middle at 200,000, which is chunk 3. The layout is used unchecked, so call this while the
  // chunks with the index are still marked present.
  std::size_t chunk_of_segment(std::size_t index) {
    const auto layout = get_partial_layout(context, video.cid);
    return (layout->layout->segment_ranges[index].first + layout->layout->segment_ranges[index].second) / 2 / kChunk;
  }

  PublishedVideo video;
  Bytes stored;
  std::shared_ptr<FakeDownloadView> downloads;
};

TEST_F(PartialVideoPieces, EveryPieceFromThePartFileEqualsThePlan) {
  make();
  for (const bool sealed : {false, true}) {
    // Installs a new download view for each variant, so no presence flags or hints carry over from
    // the plain run to the sealed one.
    start_download(publish(sealed));
    for (const auto& [cid, plain] : video.plain_pieces) {
      const auto piece = serve(cid);
      ASSERT_TRUE(piece) << cid << " sealed " << sealed;
      EXPECT_EQ(piece->plain, plain);
      // Every chunk is flagged present, so no byte may come from the buffer.
      EXPECT_EQ(piece->from_range_buffer, 0u);
    }
    EXPECT_FALSE(serve(std::string(64, '9'))) << "a segment the manifest does not name";
  }
}

TEST_F(PartialVideoPieces, MissingBytesSendOneHintPerFiveSecondsAndTheRangeBufferFillsTheGap) {
  make();
  start_download(publish(true));
  // The chunk is looked up before its flag is cleared, while the whole file still counts as
  // present.
  const std::size_t gap = chunk_of_segment(1);
  flags()[gap] = 0;
  p2p::testing::LogCapture log;
  EXPECT_FALSE(serve(video.segment_cids[1]));
  ASSERT_EQ(downloads->segment_ranges.size(), 1u);
  EXPECT_EQ(downloads->segment_ranges[0].first, 1u);
  // At 2 s the repeat is held back; the next advance reaches 6 s after the first hint and lets a
  // second one out.
  clock->advance(std::chrono::seconds(2));
  EXPECT_FALSE(serve(video.segment_cids[1]));
  EXPECT_EQ(downloads->segment_ranges.size(), 1u);
  clock->advance(std::chrono::seconds(4));
  EXPECT_FALSE(serve(video.segment_cids[1]));
  EXPECT_EQ(downloads->segment_ranges.size(), 2u);
  // Three failed requests leave two lines: the log follows the hints, not the failures.
  EXPECT_EQ(log.lines_with("fuera de las islas descargadas").size(), 2u);

  // The express lane brought the missing chunk (still sealed) into memory.
  const std::uint64_t start = gap * kChunk, end = std::min<std::uint64_t>(start + kChunk, stored.size());
  downloads->buffer.push_back(RangeBufferPiece{
      std::make_shared<const Bytes>(stored.begin() + static_cast<std::ptrdiff_t>(start),
                                    stored.begin() + static_cast<std::ptrdiff_t>(end)),
      start});
  const auto piece = serve(video.segment_cids[1]);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->plain, video.plain_pieces[video.segment_cids[1]]);
  const PlainRange range = get_partial_layout(context, video.cid)->layout->segment_ranges[1];
  // Just the overlap between the chunk and the segment counts as buffered; the rest of the segment
  // came from disk. Stored chunk offsets and plain segment ranges can be compared directly, even
  // for a sealed video.
  EXPECT_EQ(piece->from_range_buffer, std::min(end, range.second) - std::max(start, range.first));
}

TEST_F(PartialVideoPieces, AStaleBufferedPieceIsDiscarded) {
  make();
  start_download(publish(false));
  const std::size_t gap = chunk_of_segment(2);
  flags()[gap] = 0;
  // The filler covers the gap, so the range looks complete and is read; it is the comparison with
  // the CID that rejects it.
  downloads->buffer.push_back(RangeBufferPiece{std::make_shared<const Bytes>(kChunk, 0xEE), gap * kChunk});
  p2p::testing::LogCapture log;
  EXPECT_FALSE(serve(video.segment_cids[2]));
  // Discarding matters for later requests: a wrong piece left in the buffer would spoil the same
  // segment again.
  EXPECT_EQ(downloads->discarded, 1u);
  EXPECT_EQ(log.lines_with("piezas descartadas").size(), 1u);
}

TEST_F(PartialVideoPieces, ALargeMissingRangeRoutesAPlainSeekAndIsReportedOnce) {
  PartialPieceTables tables;
  FakeDownloadView router;
  p2p::testing::LogCapture log;
  const p2p::Instant now{};
  // The span of 13,000,000 bytes exceeds kExactRangeSpan, so the hint falls back to a seek at the
  // range's start.
  seek_hint(tables, router, "video", true, 3, {1'000, 1'000 + 13'000'000}, now);
  seek_hint(tables, router, "video", true, 4, {20'000'000, 33'000'000}, now);
  // A span of exactly kExactRangeSpan is still routed as an exact segment range.
  seek_hint(tables, router, "video", true, 5, {40'000'000, 40'000'000 + kExactRangeSpan}, now);
  // With the flag false, even a 2-byte range goes out as a plain seek and not as a segment range.
  seek_hint(tables, router, "video", false, 0, {7, 9}, now);
  EXPECT_EQ(router.seeks, (std::vector<std::uint64_t>{1'000, 20'000'000, 7}));
  ASSERT_EQ(router.segment_ranges.size(), 1u);
  EXPECT_EQ(router.segment_ranges[0].first, 5u);
  // 13,000,000 bytes print as 13.0, so a MB here is a million bytes. Segment 4 is just as large
  // but adds no line, since the report is made once per video.
  EXPECT_EQ(log.lines_with("[RANGO] video seg#3: rango de 13.0 MB — vídeo no intercalado, sin rango exacto").size(), 1u);
  EXPECT_EQ(log.lines_with("[RANGO]").size(), 1u);
}

TEST(PlanRange, DiskAndBufferExtentsFollowEachOther) {
  testing::FakeDownloadView buffer;
  buffer.downloading = "v";
  // Chunks of 10 bytes with the first and last present: 0 to 10 and 30 to 40 are on disk, 10 to 30
  // is not.
  const ByteAvailability available{.chunk_map = std::vector<std::uint8_t>{1, 0, 0, 1}, .total_size = 40, .chunk_size = 10};
  // The pieces cover 10 to 18 and 16 to 21, so together they reach byte 21 with an overlap of two
  // bytes.
  buffer.buffer = {RangeBufferPiece{std::make_shared<const Bytes>(8, 1), 10},
                   RangeBufferPiece{std::make_shared<const Bytes>(5, 2), 16}};
  std::vector<Extent> extents;
  ASSERT_TRUE(plan_range(available, buffer, "v", {5, 21}, extents));
  // Bytes 5 to 10 come from disk, 10 to 20 need both pieces, and 20 to 21 falls in the next chunk,
  // which makes a third extent.
  ASSERT_EQ(extents.size(), 3u);
  EXPECT_EQ(std::get<DiskExtent>(extents[0]).end, 10u);
  EXPECT_EQ(std::get<BufferExtent>(extents[1]).pieces.size(), 2u);
  EXPECT_EQ(std::get<BufferExtent>(extents[2]).end, 21u);
  std::vector<Extent> more;
  EXPECT_FALSE(plan_range(available, buffer, "v", {5, 25}, more)) << "byte 21 onwards is nowhere";
  EXPECT_FALSE(plan_range(available, buffer, "v", {30, 41}, more)) << "past the object";
  std::vector<Extent> disk;
  ASSERT_TRUE(plan_range(available, buffer, "v", {30, 40}, disk));
  // An empty range at the very end of the object is accepted. Both calls append to the same list,
  // which still holds one extent afterwards.
  ASSERT_TRUE(plan_range(available, buffer, "v", {40, 40}, disk));
  EXPECT_EQ(disk.size(), 1u) << "adjacent disk extents merge";
}

}  // namespace
}  // namespace corvetail::app
