/*
 * Pins down the arithmetic of the key space: hashes read as 256-bit big-endian numbers, the
 * distance between two of them, and the bucket that a distance falls into. The expected values are
 * fixed numbers, so a change in byte order, bucket numbering or hashing shows up directly.
 */
#include "p2p/protocols/kad/key.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p::kad {
namespace {

// Bytes not listed are zero, and position 0 is the most significant.
KeyHash hash_with(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  KeyHash hash{};
  for (auto [at, value] : bytes) hash[at] = value;
  return hash;
}

TEST(KadKey, BucketIndexFollowsTheFirstDifferingBit) {
  struct Case {
    KeyHash other;
    std::optional<unsigned> index;
  };
  // The local key is all zeros, so the distance equals `other`, and the index is 255 minus its
  // leading zero bits. For 0x40 in byte 1 that is 8 + 1 = 9 zero bits, hence 246; the 0xff at the
  // end changes nothing.
  const Case cases[] = {
      {hash_with({}), std::nullopt},  // the local key itself
      {hash_with({{0, 0x80}}), 255},
      {hash_with({{0, 0x01}}), 248},
      {hash_with({{1, 0x40}, {31, 0xff}}), 246},
      {hash_with({{31, 0x01}}), 0},
      {hash_with({{31, 0x02}}), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucket_index_of(hash_distance(KeyHash{}, c.other)), c.index);
  }
}

TEST(KadKey, BucketRangesCoverEachDistanceOfTheirIndex) {
  // Bucket i spans 2^i to 2^(i+1) - 1. The last one ends at the maximum, since 2^256 itself does
  // not fit.
  EXPECT_EQ(bucket_range_of(0), std::make_pair(Uint256::from_u64(1), Uint256::from_u64(1)));
  EXPECT_EQ(bucket_range_of(1), std::make_pair(Uint256::from_u64(2), Uint256::from_u64(3)));
  EXPECT_EQ(bucket_range_of(255), std::make_pair(Uint256::power_of_two(255), Uint256::max()));
  // 1000, for example, has index 9 and must lie between 512 and 1023.
  for (auto value : {1ULL, 2ULL, 3ULL, 1000ULL, ~0ULL}) {
    const auto d = Uint256::from_u64(value);
    const auto [lowest, highest] = bucket_range_of(*bucket_index_of(d));
    EXPECT_LE(lowest, d);
    EXPECT_GE(highest, d);
  }
}

TEST(KadKey, BigEndianBytesAndDecimalText) {
  const std::uint8_t one[] = {0x01};
  EXPECT_EQ(Uint256::from_big_endian(one), Uint256::from_u64(1));
  const Bytes all_ones(32, 0xff);
  EXPECT_EQ(Uint256::from_big_endian(all_ones), Uint256::max());
  // Input longer than 32 bytes is refused even when its value is zero, while shorter input counts
  // as the low-order bytes.
  EXPECT_EQ(Uint256::from_big_endian(Bytes(33, 0)), std::nullopt);
  EXPECT_EQ(Uint256::from_u64(0).to_decimal(), "0");
  EXPECT_EQ(distance_text(Uint256::from_u64(255)), "Distance(255)");
  // 2^256 - 1, checked with Python: str(2**256 - 1)
  EXPECT_EQ(Uint256::max().to_decimal(),
            "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  // The most significant limb decides the order.
  EXPECT_LT(Uint256::max().minus_one(), Uint256::max());
  // 2^64 - 1 fills the lowest limb and 2^64 has only a one in the next, so comparing from the low
  // end would get this wrong.
  EXPECT_LT(Uint256::from_u64(~0ULL), Uint256::power_of_two(64));
}

TEST(KadKey, PeerAndByteStringKeysShareTheSpace) {
  const PeerId peer = PeerId::random();
  const auto peer_key = kbucket_key_of_peer(peer);
  const auto bytes_key = table_key_of_record(peer.to_bytes());
  // A peer's key is the hash of its id bytes, so a record keyed by those same bytes lands on the
  // same point.
  EXPECT_TRUE(peer_key == bytes_key);
  EXPECT_TRUE(key_distance(peer_key, bytes_key).is_zero());
  EXPECT_EQ(key_distance(peer_key, table_key_of_record(as_bytes("x"))),
            key_distance(table_key_of_record(as_bytes("x")), peer_key));
}

TEST(KadKey, RecordKeyHashIsPlainSha256) {
  // printf abc | openssl dgst -sha256
  const auto key = table_key_of_record(as_bytes("abc"));
  // Checks only the first and last byte of the digest, which also fixes the byte order.
  EXPECT_EQ(key.hash[0], 0xba);
  EXPECT_EQ(key.hash[31], 0xad);
}

}  // namespace
}  // namespace corvetail::p2p::kad
