/*
 * Checks keyed item ids, the fingerprints built on them and the 256-bit accumulator between the
 * two, first against stored vectors and then by their algebra. The accumulator adds ids in four
 * 64-bit limbs modulo 2^256, so the order of items cannot matter and an id that was added can be
 * subtracted again. A fingerprint then comes from the key, that sum and a count.
 */
#include "core/recon/recon_fingerprint.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/core/recon/recon_vectors.hpp"

namespace corvetail::core {
namespace {

using testing::recon_vector;

ReconKey vector_key() {
  ReconKey key{};
  // std::copy writes as many bytes as the vector holds, so the stored key must be no longer than
  // ReconKey.
  const Bytes& bytes = recon_vector("key");
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

const std::vector<ReconItem> kItems = {{5, to_bytes("a")}, {7, to_bytes("bb")}, {7, to_bytes("bc")}};

TEST(ReconFingerprint, KnownAnswers) {
  const ReconKey key = vector_key();
  EXPECT_EQ(hex_encode(recon_item_id(key, {1700000000123, to_bytes("msg-1")})), hex_encode(recon_vector("item_id")));
  EXPECT_EQ(hex_encode(recon_fingerprint(key, {}, 0)), hex_encode(recon_vector("fingerprint_empty")));
  EXPECT_EQ(hex_encode(recon_fingerprint_of_items(key, kItems)), hex_encode(recon_vector("fingerprint_items")));
  ReconAccumulator full;
  full.limbs.fill(UINT64_MAX);
  EXPECT_EQ(hex_encode(recon_fingerprint(key, full, 128)),
            hex_encode(recon_vector("fingerprint_full_accumulator_count_128")));
}

TEST(ReconFingerprint, DependsOnTheSetAndTheKeyOnly) {
  const ReconKey key = vector_key();
  const std::vector<ReconItem> shuffled = {kItems[2], kItems[0], kItems[1]};
  EXPECT_EQ(recon_fingerprint_of_items(key, shuffled), recon_fingerprint_of_items(key, kItems));
  ReconKey other = key;
  other[0] ^= 1;
  EXPECT_NE(recon_fingerprint(other, {}, 0), recon_fingerprint(key, {}, 0));
  // Same bytes, different numbers: different ids.
  EXPECT_NE(recon_item_id(key, {1, to_bytes("a")}), recon_item_id(key, {2, to_bytes("a")}));
}

TEST(ReconFingerprint, AccumulatorWrapsAndSubtracts) {
  ReconAccumulator full;
  full.limbs.fill(UINT64_MAX);
  ReconAccumulator one;
  one.limbs[0] = 1;
  ReconAccumulator sum = full;
  // 2^256 - 1 plus 1 carries out of the fourth limb and leaves zero; subtracting 1 again borrows
  // through all four limbs.
  sum += one;
  EXPECT_EQ(sum, ReconAccumulator{});
  sum -= one;
  EXPECT_EQ(sum, full);
  // Carries run across limbs: 2^64 - 1 + 1 = 2^64.
  ReconAccumulator low;
  low.limbs[0] = UINT64_MAX;
  low += one;
  EXPECT_EQ(low.limbs, (std::array<std::uint64_t, 4>{0, 1, 0, 0}));
  // Ids are read little-endian: byte 8 is the lowest byte of the second limb.
  ReconItemId id{};
  id[0] = 2;
  id[8] = 3;
  ReconAccumulator from_id;
  from_id += id;
  EXPECT_EQ(from_id.limbs, (std::array<std::uint64_t, 4>{2, 3, 0, 0}));
  EXPECT_EQ(from_id.bytes()[8], 3);
}

}  // namespace
}  // namespace corvetail::core
