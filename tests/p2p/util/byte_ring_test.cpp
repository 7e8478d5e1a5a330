#include "p2p/util/byte_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace corvetail::p2p {
namespace {

// Puts `bytes` into the ring's free run (which must hold them) and returns where they went.
const std::uint8_t* put(ByteRing& ring, std::string_view bytes) {
  auto room = ring.free_run();
  EXPECT_GE(room.size(), bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  ring.produced(bytes.size());
  return room.data();
}

// Takes at most `count` bytes of the filled run at the front.
std::string take(ByteRing& ring, std::size_t count) {
  const ByteView filled = ring.filled_run();
  const ByteView run = filled.first(std::min(count, filled.size()));
  std::string taken(reinterpret_cast<const char*>(run.data()), run.size());
  ring.consumed(run.size());
  return taken;
}

// Small messages, one at a time, keep to the ring's first bytes however many cross it, and
// the positions the stream's flushes count by go on growing.
TEST(ByteRingTest, AnEmptiedRingStartsItsNextBytesAtTheFront) {
  ByteRing ring(64);
  const std::uint8_t* front = put(ring, "0123456789");
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(take(ring, 10), "0123456789");
    EXPECT_EQ(put(ring, "0123456789"), front) << "message " << i << " went past the front";
  }
  EXPECT_EQ(ring.consumed_total(), 1000u);
}

// Bytes that are still held keep their place: they wrap at the end and come out in order.
TEST(ByteRingTest, HeldBytesWrapAtTheEndAndComeOutInOrder) {
  ByteRing ring(16);
  put(ring, "abcdefghijkl");
  EXPECT_EQ(take(ring, 8), "abcdefgh");
  put(ring, "mnop");
  EXPECT_EQ(ring.free_run().size(), 8u) << "the room before the held bytes";
  put(ring, "qrstuvwx");
  EXPECT_EQ(ring.room(), 0u);
  EXPECT_EQ(take(ring, 16), "ijklmnop");
  EXPECT_EQ(take(ring, 16), "qrstuvwx");
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.consumed_total(), 24u);
}

}  // namespace
}  // namespace corvetail::p2p
