/*
 * Tests which byte strings pass as an Ed25519 peer id in pchat records. Valid ids come from a
 * keypair; the refused ones are made by altering a valid id or by wrapping a chosen point encoding
 * with peer_around. Refusals are expected as BadFormat, whatever the cause.
 */
#include "core/records/pchat_peer_id.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "pchat_samples.hpp"

namespace corvetail::core {
namespace {

using namespace pchat_samples;

// Gives an encoding that is zero except for the low bytes and byte 31. Keep the list to 32 bytes
// at most, since the copy doesn't check its length.
std::array<std::uint8_t, 32> encoding(std::initializer_list<std::uint8_t> low, std::uint8_t last = 0) {
  std::array<std::uint8_t, 32> key{};
  std::copy(low.begin(), low.end(), key.begin());
  key[31] = last;
  return key;
}

// Encodings are little-endian: 0xEC, 0xFF, 0x7F gives 2^255 - 20, which is p - 1 for p = 2^255 -
// 19. With 0xEE it is p + 1, a second spelling of y = 1.
std::array<std::uint8_t, 32> filled(std::uint8_t first, std::uint8_t middle, std::uint8_t last) {
  std::array<std::uint8_t, 32> key;
  key.fill(middle);
  key[0] = first;
  key[31] = last;
  return key;
}

TEST(PchatPeerId, AcceptsTheIdentityMultihashOfAnEd25519Key) {
  const p2p::Keypair pair = keypair(7);
  auto parsed = parse_ed25519_peer_id(peer_of(pair));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, p2p::PeerId::from_public_key(pair.public_key()));
  auto key = record_peer_public_key(peer_of(pair));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, pair.public_key());
}

TEST(PchatPeerId, RefusesEverythingElseAsBadFormat) {
  // The 38 bytes are 0x00 0x24, then 0x08 0x01 0x12 0x20, then the key. Byte 0 is the hash code,
  // byte 1 the digest length (0x24 = 36) and byte 3 the key type.
  const Bytes good = peer_of(keypair(7));
  Bytes sha256_form = good;
  sha256_form[0] = 0x12;  // 38 bytes, but a SHA-256 multihash
  Bytes wrong_digest_length = good;
  wrong_digest_length[1] = 0x23;
  Bytes other_key_type = good;
  other_key_type[3] = 0x00;  // RSA
  Bytes longer = good;
  longer.push_back(0);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"37 bytes", Bytes(good.begin(), good.end() - 1)},
      {"39 bytes", longer},
      {"SHA-256 multihash", sha256_form},
      {"digest length not 36", wrong_digest_length},
      {"key type other than Ed25519", other_key_type},
      {"neutral point (order 1)", peer_around(encoding({0x01}))},
      {"y = 0 (order 4)", peer_around(encoding({}))},
      {"y = -1 (order 2)", peer_around(filled(0xEC, 0xFF, 0x7F))},
      {"y = p + 1, not canonical", peer_around(filled(0xEE, 0xFF, 0x7F))},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ed25519_peer_id(c.bytes);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), RecordError::BadFormat) << c.name;
  }
}

TEST(PchatPeerId, APointWithATorsionPartIsNotOfSmallOrder) {
  // Only small-order keys are weak; a key outside the prime-order subgroup still names one
  // signer.
  const auto key = keypair(7).public_key().ed25519_bytes();
  const auto order_two = filled(0xEC, 0xFF, 0x7F);
  std::array<std::uint8_t, 32> mixed{};
  // The addition reports invalid input with a non-zero result, so it is checked before the sum is
  // used. Adding a point of order 2 to a normal key doubles its order, which stays far from small.
  ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), key.data(), order_two.data()), 0);
  EXPECT_TRUE(parse_ed25519_peer_id(peer_around(mixed)));
}

}  // namespace
}  // namespace corvetail::core
