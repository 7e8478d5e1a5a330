/*
 * Checks variable-length integers, seven bits to a byte with the lowest group first and the high
 * bit marking that more follow. The strict reader refuses encodings longer than needed, and the
 * lenient one accepts them. Both take a view by reference and move it past what they read, but
 * leave it alone on failure.
 */
#include "p2p/util/varint.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "p2p/util/hex.hpp"

namespace corvetail {
namespace {

// The examples of the multiformats unsigned-varint specification.
struct VarintVector {
  std::uint64_t value;
  const char* hex;
};
// 300 is 2 * 128 + 44: the first byte is 44 with the high bit set, 0xac, and the second is 2. The
// last entry fills nine bytes, or 63 bits.
constexpr VarintVector kVarintVectors[] = {
    {1, "01"},       {127, "7f"},      {128, "8001"},    {255, "ff01"},
    {300, "ac02"},   {16384, "808001"}, {0, "00"},
    {(1ull << 63) - 1, "ffffffffffffffff7f"},
};

TEST(Varint, SpecificationExamplesBothWays) {
  for (const VarintVector& v : kVarintVectors) {
    const Bytes bytes = hex_decode(v.hex).value();
    EXPECT_EQ(encode_uvarint(v.value), bytes) << v.value;
    EXPECT_EQ(uvarint_size(v.value), bytes.size()) << v.value;
    Bytes placed(kMaxU64VarintBytes);
    // put_uvarint returns the position just past its last byte, so the difference is the length
    // written.
    EXPECT_EQ(put_uvarint(placed.data(), v.value) - placed.data(), static_cast<std::ptrdiff_t>(bytes.size()));
    ByteView input = bytes;
    EXPECT_EQ(read_uvarint(input).value(), v.value) << v.hex;
    EXPECT_TRUE(input.empty());
  }
}

TEST(Varint, ReadingLeavesTheRestAndFailuresLeaveTheInput) {
  const Bytes bytes{0xac, 0x02, 0x07};
  ByteView input = bytes;
  EXPECT_EQ(read_uvarint(input).value(), 300u);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0], 0x07);

  // The high bit promises another byte that never comes. The view keeps its one byte, so a caller
  // can try again once more input arrives.
  const Bytes truncated{0x80};
  ByteView failing = truncated;
  EXPECT_EQ(read_uvarint(failing).error(), VarintError::Truncated);
  EXPECT_EQ(failing.size(), 1u);
}

TEST(Varint, RefusesMalformedEncodings) {
  struct Case {
    const char* hex;
    std::size_t max_bytes;
    VarintError error;
  };
  // A final zero byte after a continued one adds nothing to the value, hence NotMinimal. Nine 0xff
  // bytes are Overlong rather than Truncated, because the ninth still asks for more at the limit.
  // With ten bytes allowed, the first nine hold 63 bits, so the tenth may add only bit 63: 01 fits
  // and 02 does not.
  const Case cases[] = {
      {"", kMaxVarintBytes, VarintError::Truncated},
      {"ff", kMaxVarintBytes, VarintError::Truncated},
      {"8000", kMaxVarintBytes, VarintError::NotMinimal},
      {"ff00", kMaxVarintBytes, VarintError::NotMinimal},
      {"808000", kMaxVarintBytes, VarintError::NotMinimal},
      // 2^63 needs ten bytes: past the multiformats limit.
      {"80808080808080808001", kMaxVarintBytes, VarintError::Overlong},
      {"ffffffffffffffffff", kMaxVarintBytes, VarintError::Overlong},
      // Beyond 64 bits, even where ten bytes are allowed.
      {"ffffffffffffffffff02", kMaxU64VarintBytes, VarintError::Overlong},
      {"ffffffffffffffffffff01", kMaxU64VarintBytes, VarintError::Overlong},
  };
  for (const Case& c : cases) {
    const Bytes bytes = hex_decode(c.hex).value();
    ByteView input = bytes;
    auto value = read_uvarint(input, c.max_bytes);
    ASSERT_FALSE(value.has_value()) << c.hex;
    EXPECT_EQ(value.error(), c.error) << c.hex;
  }
}

TEST(Varint, TenBytesCarryTheWholeU64Range) {
  const std::uint64_t max = ~0ull;
  const Bytes bytes = encode_uvarint(max);
  EXPECT_EQ(bytes.size(), kMaxU64VarintBytes);
  ByteView input = bytes;
  EXPECT_EQ(read_uvarint(input, kMaxU64VarintBytes).value(), max);
}

TEST(Varint, SizeMatchesTheBytesWrittenAtEveryBitWidth) {
  for (int bit = 0; bit < 64; ++bit) {
    // Each power of two and the number below it straddle the points where the length grows: 127
    // takes one byte, 128 takes two.
    for (std::uint64_t value : {std::uint64_t{1} << bit, (std::uint64_t{1} << bit) - 1}) {
      EXPECT_EQ(uvarint_size(value), encode_uvarint(value).size()) << value;
    }
  }
  // 64 bits in groups of seven need ten bytes.
  EXPECT_EQ(uvarint_size(std::numeric_limits<std::uint64_t>::max()), 10u);
}

// The protocol-buffer rule: what the strict reader refuses as not minimal is fine here, and
// only a value past 64 bits or an eleventh byte is too long.
TEST(Varint, LenientReaderFollowsTheProtocolBufferRule) {
  struct Case {
    const char* hex;
    tl::expected<std::uint64_t, VarintError> value;
    std::size_t left;  // bytes left after a successful read
  };
  const Case cases[] = {
      {"00", 0u, 0},
      {"ac0207", 300u, 1},
      {"8000", 0u, 0},                        // not minimal: accepted
      {"ffffffffffffffffff01", ~0ull, 0},     // ten bytes, the whole u64 range
      {"80808080808080808000", 0u, 0},        // ten bytes of a zero
      {"", tl::unexpected(VarintError::Truncated), 0},
      {"ff", tl::unexpected(VarintError::Truncated), 0},
      {"ffffffffffffffffff02", tl::unexpected(VarintError::Overlong), 0},  // bit 64
      {"ffffffffffffffffff8100", tl::unexpected(VarintError::Overlong), 0},  // an eleventh byte
  };
  for (const Case& c : cases) {
    const Bytes bytes = hex_decode(c.hex).value();
    ByteView input = bytes;
    // Compares whole expected objects, so a value must match a value and an error the same error.
    EXPECT_EQ(read_uvarint_lenient(input), c.value) << c.hex;
    // After a failure the view must still have its full length, so `left` counts only for
    // successful reads.
    EXPECT_EQ(input.size(), c.value ? c.left : bytes.size()) << c.hex;
  }
}

}  // namespace
}  // namespace corvetail
