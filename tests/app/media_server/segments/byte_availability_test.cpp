/*
 * Checks how ByteAvailability decides whether a half-open byte range is present, from a contiguous
 * prefix or from per-chunk flags, and how availability_of derives the plaintext size from a
 * download's status.
 */
#include "app/media_server/segments/byte_availability.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(ByteAvailability, CoversByPrefixOrByChunkFlags) {
  const ByteAvailability nothing{.chunk_map = std::nullopt, .total_size = 100, .chunk_size = 10, .prefix_len = 0};
  const ByteAvailability prefix{.chunk_map = std::nullopt, .total_size = 100, .chunk_size = 10, .prefix_len = 40};
  // Four flags of 10 bytes describe bytes 0 to 39 only; chunks beyond the map count as absent, so
  // 35-41 fails on byte 40.
  const ByteAvailability chunks{.chunk_map = std::vector<std::uint8_t>{1, 0, 1, 1}, .total_size = 100, .chunk_size = 10};
  struct Case {
    const char* name;
    const ByteAvailability& available;
    std::uint64_t start, end;
    bool covered;
  };
  const Case cases[] = {
      {"empty range with nothing present", nothing, 50, 50, true},
      {"reversed range", nothing, 60, 50, true},
      {"past the total", prefix, 90, 101, false},
      {"inside the prefix", prefix, 0, 40, true},
      {"one byte past the prefix", prefix, 0, 41, false},
      {"first chunk", chunks, 0, 10, true},
      {"over the missing chunk", chunks, 5, 15, false},
      {"two present chunks", chunks, 20, 40, true},
      {"past the map", chunks, 35, 41, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.available.covers(c.start, c.end), c.covered) << c.name;
  // A partly present range is returned whole: 20-45 stays uncut though 20-40 is there. The empty
  // 30-30 is dropped, and order is kept.
  EXPECT_EQ(chunks.missing({{0, 10}, {10, 20}, {30, 30}, {20, 45}}), (std::vector<PlainRange>{{10, 20}, {20, 45}}));
}

TEST(ByteAvailability, ASealedDownloadLeavesTheTagOut) {
  const PartialStatus status{.part_path = "x.part", .total_size = 116, .chunk_size = 64, .chunk_map = std::nullopt, .bytes_received = 116};
  // The sealed size includes a 16-byte tag, so 116 becomes 100.
  EXPECT_EQ(availability_of(status, true).total_size, 100u);
  EXPECT_EQ(availability_of(status, false).total_size, 116u);
  PartialStatus short_status = status;
  // Ten bytes are fewer than the tag; the unsigned subtraction must stop at 0 instead of wrapping
  // to a huge size.
  short_status.total_size = 10;
  EXPECT_EQ(availability_of(short_status, true).total_size, 0u);
}

}  // namespace
}  // namespace corvetail::app
