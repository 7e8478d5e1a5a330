// Pieces of chunks through the range buffer: which are kept, which charge their source, and a
// chunk put together from the pieces of several sources going to the part writer once.
#include "app/downloads/transfer/range_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/transfer/segment_fetch.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "core/history/history_settings.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using testing::within_ten_seconds;

// Drives handle_range_piece with made-up bytes and reads the outcome from the job's counters, its
// chunk bitmap and the range buffer. The fixture's job, ledger and buffer carry over from one
// piece to the next, so the order of calls inside a test matters. The last test works without the
// fixture, on the segment windows that note_received_range charges.
constexpr std::uint64_t kPathTotal = 5'000'000;
const std::string kCid = std::string(64, 'd');

class RangePathTest : public ::testing::Test {
 protected:
  RangePathTest() { job = testing::job_over_part_file(writers, folder.path(), kCid, {}, kPathTotal, false); }
  // `length` is what the piece declares and `n` what arrives, so a test can make the two disagree.
  // Each byte depends on its offset in the object, so data written at a wrong place shows when the
  // part file is read back.
  bool piece(std::uint64_t offset, std::uint64_t length, const p2p::PeerId& source, std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((offset + i) % 251);
    return handle_range_piece(job, offset, length, source, chunk_outcome::Data{std::move(data)}, kChunkSize,
                              ChunkReplyParts{ledger, range_buffer, emit, kLaneExpress, timers->now()});
  }

  corvetail::testing::TempFolder folder;
  testing::TestPartWriters part_writers;
  std::shared_ptr<PartWriterRegistry>& writers = part_writers.registry;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  ChunkLedger ledger{p2p::Instant{}};
  RangeBuffer range_buffer{timers};
  EmitEvent emit;
  p2p::PeerId a = p2p::PeerId::random(), b = p2p::PeerId::random(), c = p2p::PeerId::random();
  DownloadJob job;
};

// The object's 5'000'000 bytes make chunks of 2'097'152, 2'097'152 and 805'696. The first piece
// runs over the boundary at 2'097'152.
TEST_F(RangePathTest, PiecesOutsideTheirChunkOrOfAnotherLengthAreDropped) {
  p2p::testing::LogCapture log;
  EXPECT_FALSE(piece(2'000'000, 200'000, a, 200'000));
  EXPECT_EQ(log.lines_with("pieza [2000000, 2200000) de " + a.to_base58() + " fuera de su trozo").size(), 1u);
  EXPECT_FALSE(piece(4'194'304, 805'697, a, 805'697)) << "one byte past the object";
  EXPECT_TRUE(job.failure_counts.empty()) << "a piece outside its chunk is not charged";
  // One byte short of the 1000 declared: unlike a bad position, this is charged to the source.
  EXPECT_FALSE(piece(0, 1000, a, 999));
  EXPECT_EQ(job.failure_counts[a], 1u);
  EXPECT_TRUE(piece(4'194'304 + 805'000, 696, a, 696)) << "the last piece ends at the object's end";
  EXPECT_EQ(range_buffer.bytes_of(kCid), 696u);
}

TEST_F(RangePathTest, APieceAlreadyBufferedOrOnDiskOnlyCountsAsRepeated) {
  p2p::testing::LogCapture log;
  EXPECT_TRUE(piece(0, 4096, a, 4096));
  EXPECT_FALSE(piece(0, 4096, a, 4096));
  EXPECT_EQ(log.lines_with("[RANGO] dddddddddddddddd trozo 0: 4 KB repetidos (pieza ya en el búfer)").size(), 1u);
  // [2048, 6144) shares 2048 bytes with [0, 4096), so the buffer and peer_bytes both grow only by
  // the other 2048, to 6144.
  EXPECT_TRUE(piece(2048, 4096, a, 4096)) << "half of it is new";
  EXPECT_EQ(range_buffer.bytes_of(kCid), 6144u);
  EXPECT_EQ(job.peer_bytes, 6144u);
  // Setting the bit by hand stands for a chunk already written; the buffer holds nothing of chunk
  // 1.
  job.chunk_bitmap[1] = 1;
  EXPECT_FALSE(piece(kChunkSize, 1000, a, 1000));
  EXPECT_EQ(log.lines_with("trozo 1: 1 KB repetidos (ya en disco)").size(), 1u);
}

// Three sources each send a third of chunk 0: the last piece completes it, and the chunk goes to
// the writer once, in that source's name, its bytes counted once.
TEST_F(RangePathTest, PiecesOfSeveralSourcesMakeOneChunk) {
  // The piece from b is then counted in lethe_bytes, the other two in peer_bytes.
  job.lethe_peers.insert(b);
  // Three times 699'051 is one byte more than the chunk, so the last piece has 699'050.
  const std::uint64_t third = 699'051;
  EXPECT_TRUE(piece(0, third, a, third));
  EXPECT_TRUE(piece(third, third, b, third));
  EXPECT_EQ(job.chunk_bitmap[0], 0);
  EXPECT_TRUE(piece(2 * third, kChunkSize - 2 * third, c, kChunkSize - 2 * third));
  EXPECT_EQ(job.chunk_bitmap[0], 1);
  EXPECT_EQ(range_buffer.bytes_of(kCid), 0u);
  EXPECT_EQ(job.lethe_bytes, third);
  EXPECT_EQ(job.peer_bytes, kChunkSize - third);
  // The bit is set when the chunk is handed over, but the write finishes later, so the file is
  // read only once the writer reports generation 1.
  ASSERT_TRUE(within_ten_seconds([&] { return job.writer.writer().state.written_generation == 1; }));
  std::ifstream part(job.part_path, std::ios::binary);
  Bytes chunk(kChunkSize);
  part.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
  for (std::uint64_t i = 0; i < kChunkSize; i += 4099) ASSERT_EQ(chunk[i], i % 251) << "at " << i;
}

TEST(SegmentFetch, ARangeAskedAgainCountsAgainstTheWindowItOverlaps) {
  p2p::testing::LogCapture log;
  SegmentFetches hints{{kCid, SegmentFetch{7, 1000, 5000}}};
  const auto peer = p2p::PeerId::random();
  note_received_range(hints, kCid, 0, 1000, peer, RerouteReason::Mute);  // ends at the hint's start
  note_received_range(hints, std::string(64, '0'), 1000, 10, peer, RerouteReason::Mute);
  EXPECT_EQ(hints[kCid].requests_sent, 0u);
  // [4999, 6024) shares only byte 4999 with the window, yet all 1025 bytes are counted; the log
  // rounds them up to 2 KB.
  note_received_range(hints, kCid, 4999, 1025, peer, RerouteReason::Mute);
  EXPECT_EQ(hints[kCid].requests_sent, 1u);
  EXPECT_EQ(hints[kCid].bytes_requested, 1025u);
  EXPECT_EQ(log.lines_with("[RANGO] dddddddddddddddd seg#7 [1000, 5000) 2 KB: 1 pieza(s) a " + core::peer_short(peer) +
                           " (otra fuente: muda)")
                .size(),
            1u);
}

}  // namespace
}  // namespace corvetail::app::downloads
