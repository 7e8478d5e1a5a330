// The range buffer on the hand-driven clock: what a store keeps, the caps, expiry and reads.
#include <gtest/gtest.h>

#include <numeric>

#include "app/downloads/seeking/range_buffer.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Byte i holds first + i, wrapping after 255, so a piece's content tells which offset it came
// from. run(100, 50) stored at 150 continues run(100) stored at 100: in both, offset x holds x -
// 100.
Bytes run(std::size_t size, std::uint8_t first = 0) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

class RangeBufferTest : public ::testing::Test {
 protected:
  // Must stand before buffer, whose initializer reads it: members are initialized in declaration
  // order.
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<std::pair<std::string, std::uint8_t>> closed;
  RangeBuffer buffer{timers, [this](std::string_view cid, std::uint8_t outcome) { closed.emplace_back(cid, outcome); }};
  const std::string a = std::string(64, 'a');
  const std::string b = std::string(64, 'b');
};

TEST_F(RangeBufferTest, AStoreKeepsOnlyWhatIsNotCoveredYet) {
  EXPECT_EQ(buffer.range_buffer_insert(a, 100, run(100)), 100u);
  EXPECT_EQ(buffer.range_buffer_insert(a, 120, run(20)), 0u) << "wholly covered";
  EXPECT_EQ(buffer.range_buffer_insert(b, 0, {}), 0u);
  EXPECT_EQ(buffer.bytes_of(b), 0u);
  // Offsets 150 to 249 arrive and 150 to 199 are held already, so the fifty bytes from 200 on are
  // kept: 100 + 50 = 150.
  EXPECT_EQ(buffer.range_buffer_insert(a, 150, run(100, 50)), 50u) << "half covered";
  EXPECT_EQ(buffer.bytes_of(a), 150u);
  // Ranges are half open: 100 up to, but not including, 250 is held, which leaves a gap on either
  // side of it.
  EXPECT_EQ(buffer.chunk_missing_ranges(a, 0, 300), (std::vector<ByteRange>{{0, 100}, {250, 300}}));
  EXPECT_TRUE(buffer.chunk_missing_ranges(b, 0, 0).empty());
  EXPECT_TRUE(buffer.range_fully_buffered(a, 100, 250));
  EXPECT_FALSE(buffer.range_fully_buffered(a, 99, 250));
  EXPECT_TRUE(buffer.range_fully_buffered(b, 5, 5));

  auto pieces = buffer.pieces_overlapping(a, 110, 240);
  auto bytes = RangeBuffer::assemble_range(pieces, 110, 240);
  ASSERT_TRUE(bytes.has_value());
  // The read crosses from the first piece to the second at 200 without a seam: offset 110 gives
  // 10, and the last one read, 239, gives 139.
  EXPECT_EQ(bytes->front(), 10);
  EXPECT_EQ(bytes->back(), 139);
  EXPECT_EQ(RangeBuffer::assemble_range(pieces, 110, 110), Bytes{}) << "nothing asked: zero bytes, not absent";
  // One missing byte, at 99, makes the whole read absent rather than short.
  EXPECT_FALSE(RangeBuffer::assemble_range(buffer.pieces_overlapping(a, 99, 120), 99, 120).has_value());
  EXPECT_EQ(buffer.range_buffer_remove_pieces(a, pieces), 2u);
  EXPECT_EQ(buffer.range_buffer_remove_pieces(a, pieces), 0u) << "gone already";
  EXPECT_EQ(buffer.total_bytes(), 0u);
}

TEST_F(RangeBufferTest, AFullObjectLosesItsOwnOldestPieceThenTheBufferItsOldest) {
  const Bytes mib(1024 * 1024, 7);
  buffer.range_buffer_insert(b, 0, mib);
  timers->advance(1s);
  // All sixteen pieces are stored at the same instant; that is the tie which the offset settles
  // below. Together they fill the object's cap exactly.
  for (std::uint64_t i = 0; i < 16; ++i) buffer.range_buffer_insert(a, i * mib.size(), mib);
  ASSERT_EQ(buffer.bytes_of(a), kRangeBufferPerCidMax);
  timers->advance(1s);
  // One byte over the cap costs a whole piece: 16 MiB - 1 MiB + 1 byte remain.
  buffer.range_buffer_insert(a, 100 * mib.size(), Bytes(1, 1));
  EXPECT_EQ(buffer.bytes_of(a), kRangeBufferPerCidMax - mib.size() + 1) << "a's oldest went, not b's older piece";
  EXPECT_FALSE(buffer.range_fully_buffered(a, 0, 1)) << "on a tie the lowest offset goes first";
  EXPECT_EQ(buffer.bytes_of(b), mib.size());

  const std::string c = std::string(64, 'c');
  // With nothing dropped, a's 15 MiB and one byte, b's 1 MiB and c's 16 MiB would come to 32 MiB
  // and one byte.
  for (std::uint64_t i = 0; i < 16; ++i) buffer.range_buffer_insert(c, i * mib.size(), mib);
  EXPECT_LE(buffer.total_bytes(), kRangeBufferTotalMax);
  EXPECT_EQ(buffer.bytes_of(b), 0u) << "the whole buffer's oldest piece went first";
}

TEST_F(RangeBufferTest, PiecesExpireAfterOneHundredTwentySeconds) {
  buffer.range_buffer_insert(a, 0, run(10));
  timers->advance(119s);
  EXPECT_TRUE(buffer.range_buffer_expire(timers->now()).empty());
  timers->advance(1s);
  const auto lines = buffer.range_buffer_expire(timers->now());
  ASSERT_EQ(lines.size(), 1u);
  // Sizes round up to whole KB, so ten bytes read as 1 KB; the id is cut to sixteen characters.
  EXPECT_EQ(lines[0], "[RANGO] aaaaaaaaaaaaaaaa búfer: 1 pieza(s) (1 KB) fuera (caducadas)");
  EXPECT_EQ(buffer.total_bytes(), 0u);
}

TEST_F(RangeBufferTest, AWholeChunkDropsThePiecesThatStartInItOnly) {
  // Ten bytes lie in chunk 0 and ten in chunk 1; where a piece starts decides, not where it ends.
  buffer.range_buffer_insert(a, kRangeChunkSize - 10, run(20));
  buffer.range_buffer_insert(a, kRangeChunkSize + 100, run(10));
  buffer.drop_chunk_pieces(a, 1);
  EXPECT_EQ(buffer.bytes_of(a), 20u) << "the piece reaching in from chunk 0 stays";
  buffer.range_buffer_drop_cid(b, BufferDropReason::Cancelled);
  buffer.range_buffer_drop_cid(a, BufferDropReason::Finished);
  EXPECT_EQ(closed, (std::vector<std::pair<std::string, std::uint8_t>>{{b, 2}, {a, 1}}))
      << "the ledger's requests close even for an object with nothing buffered";
  EXPECT_EQ(buffer.total_bytes(), 0u);
  EXPECT_EQ(RangeBuffer::format_repeated_on_disk(a, 3, 1025), "[RANGO] aaaaaaaaaaaaaaaa trozo 3: 2 KB repetidos (ya en disco)");
}

}  // namespace
}  // namespace corvetail::app::downloads
