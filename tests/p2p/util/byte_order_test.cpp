/*
 * Checks loading, appending and storing integers in a fixed byte order, using hex text to show the
 * exact layout. The append functions grow a vector, while the store functions write through a
 * pointer into space that must already exist.
 */
#include "p2p/util/byte_order.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"

namespace corvetail {
namespace {

// One value per width, with every byte different so that a swapped pair shows.
TEST(ByteOrder, BigEndianRoundTripsAtEveryWidth) {
  const Bytes be16 = hex_decode("0102").value();
  const Bytes be32 = hex_decode("01020304").value();
  const Bytes be64 = hex_decode("0102030405060708").value();
  EXPECT_EQ(load_be16(be16.data()), 0x0102u);
  EXPECT_EQ(load_be32(be32.data()), 0x01020304u);
  EXPECT_EQ(load_be64(be64.data()), 0x0102030405060708u);
  EXPECT_EQ(load_be(be64), 0x0102030405060708u);
  // The width comes from the view's length: three bytes give a 24-bit value, and an empty view
  // gives zero.
  EXPECT_EQ(load_be(ByteView(be64).first(3)), 0x010203u);
  EXPECT_EQ(load_be(ByteView{}), 0u);

  Bytes out;
  append_be16(out, 0x0102);
  append_be32(out, 0x01020304);
  append_be64(out, 0x0102030405060708);
  EXPECT_EQ(hex_encode(out), "0102" "01020304" "0102030405060708");

  // Sized for all four stores, which start at offsets 0, 8, 12 and 14.
  Bytes stored(8 + 4 + 2 + 3);
  store_be64(stored.data(), 0x0102030405060708);
  store_be32(stored.data() + 8, 0x01020304);
  store_be16(stored.data() + 12, 0x0102);
  store_be(stored.data() + 14, 3, 0xAA010203);  // only the low three bytes
  EXPECT_EQ(hex_encode(stored), "0102030405060708" "01020304" "0102" "010203");
}

TEST(ByteOrder, LittleEndianIsTheMirror) {
  // Least significant byte first, so 08 leads.
  const Bytes le64 = hex_decode("0807060504030201").value();
  EXPECT_EQ(load_le64(le64.data()), 0x0102030405060708u);
  Bytes out(8);
  store_le64(out.data(), 0x0102030405060708);
  EXPECT_EQ(out, le64);
}

}  // namespace
}  // namespace corvetail
