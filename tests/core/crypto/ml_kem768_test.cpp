// ML-KEM-768 against the community's accumulated FIPS 203 vectors (tests/data/crypto/ml_kem),
// and the rules a decoder of outside keys and ciphertexts depends on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/crypto/ml_kem768.hpp"
#include "core/crypto/sha3.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core::mlkem768 {
namespace {

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

template <std::size_t N>
std::span<const std::uint8_t, N> take(ByteView& stream) {
  const auto piece = stream.first<N>();
  stream = stream.subspan(N);
  return piece;
}

DecapsulationKey key_from_fill(std::uint8_t fill) {
  std::array<std::uint8_t, 32> d{}, z{};
  d.fill(fill);
  z.fill(static_cast<std::uint8_t>(fill + 1));
  return generate_key_pair(d, z);
}

// 10,000 key pairs, encapsulations and decapsulations (one of a random ciphertext) drawn from
// SHAKE128 of nothing; the outputs, in order, must hash to the published value.
TEST(MlKem768, AccumulatedCommunityVectors) {
  const std::string expected = read_first_line(corvetail::support::test_data_dir() + "/crypto/ml_kem/accumulated_10000.txt");
  ASSERT_EQ(expected.size(), 64u) << "tests/data/crypto/ml_kem/accumulated_10000.txt is missing";
  constexpr int kTests = 10'000;
  constexpr std::size_t kDrawn = 32 + 32 + 32 + kCiphertextSize;
  Bytes random(kTests * kDrawn);
  shake128({}, random);
  Bytes accumulated;
  accumulated.reserve(kTests * (kEncapsulationKeySize + kDecapsulationKeySize + kCiphertextSize + 64));
  ByteView stream = random;
  for (int test = 0; test < kTests; ++test) {
    const auto d = take<32>(stream);
    const auto z = take<32>(stream);
    const auto m = take<32>(stream);
    const auto invalid = take<kCiphertextSize>(stream);
    const DecapsulationKey dk = generate_key_pair(d, z);
    const Encapsulation sent = encapsulate(dk.encapsulation_key(), m);
    const SharedSecret received = decapsulate(dk, sent.ciphertext);
    ASSERT_EQ(hex_encode(received.bytes()), hex_encode(sent.shared_secret.bytes())) << "test " << test;
    const SharedSecret rejected = decapsulate(dk, invalid);
    append(accumulated, dk.encapsulation_key().bytes());
    append(accumulated, dk.encode().bytes());
    append(accumulated, sent.ciphertext);
    append(accumulated, sent.shared_secret.bytes());
    append(accumulated, rejected.bytes());
  }
  Bytes digest(32);
  shake128({accumulated}, digest);
  EXPECT_EQ(hex_encode(digest), expected);
}

// A wrong ciphertext yields J(z ‖ c), not the encapsulated key and not an error.
TEST(MlKem768, WrongCiphertextYieldsTheRejectionKey) {
  const DecapsulationKey dk = key_from_fill(7);
  std::array<std::uint8_t, 32> m{};
  m.fill(9);
  Encapsulation sent = encapsulate(dk.encapsulation_key(), m);
  const auto encoded = dk.encode();
  const ByteView z = encoded.bytes().subspan(kDecapsulationKeySize - 32);
  for (std::size_t flipped : {std::size_t{0}, std::size_t{500}, kCiphertextSize - 1}) {
    Ciphertext changed = sent.ciphertext;
    changed[flipped] ^= 0x01;
    Bytes expected(32);
    shake256({z, changed}, expected);
    const SharedSecret key = decapsulate(dk, changed);
    EXPECT_EQ(hex_encode(key.bytes()), hex_encode(expected)) << "byte " << flipped;
    EXPECT_NE(hex_encode(key.bytes()), hex_encode(sent.shared_secret.bytes()));
  }
}

// Only 1,184 bytes whose twelve-bit values all lie below q pass as an encapsulation key.
TEST(MlKem768, EncapsulationKeyCheck) {
  const DecapsulationKey dk = key_from_fill(3);
  const ByteView good = dk.encapsulation_key().bytes();
  ASSERT_TRUE(EncapsulationKey::parse(good));
  EXPECT_FALSE(EncapsulationKey::parse(good.first(kEncapsulationKeySize - 1)));
  Bytes longer(good.begin(), good.end());
  longer.push_back(0);
  EXPECT_FALSE(EncapsulationKey::parse(longer));

  // Coefficient pairs sit in three bytes: the first value takes byte 0 and the low half of
  // byte 1, the second the high half of byte 1 and byte 2.
  struct Case {
    std::size_t offset;
    bool second;
    std::uint16_t value;
    bool accepted;
  };
  const Case cases[] = {{0, false, 3328, true},  {0, false, 3329, false}, {0, true, 4095, false},
                        {381, true, 3329, false}, {1149, true, 3329, false}, {1149, true, 3328, true}};
  for (const Case& c : cases) {
    Bytes key(good.begin(), good.end());
    if (c.second) {
      key[c.offset + 1] = static_cast<std::uint8_t>((key[c.offset + 1] & 0x0f) | ((c.value & 0x0f) << 4));
      key[c.offset + 2] = static_cast<std::uint8_t>(c.value >> 4);
    } else {
      key[c.offset] = static_cast<std::uint8_t>(c.value);
      key[c.offset + 1] = static_cast<std::uint8_t>((key[c.offset + 1] & 0xf0) | (c.value >> 8));
    }
    EXPECT_EQ(EncapsulationKey::parse(key).has_value(), c.accepted) << c.offset << " " << c.value;
  }
  // The seed ρ after the vector may hold any bytes.
  Bytes rho_changed(good.begin(), good.end());
  rho_changed.back() ^= 0xff;
  EXPECT_TRUE(EncapsulationKey::parse(rho_changed));
}

// Compression works by multiplication, not division: it must agree with the definition
// ⌈2^d·x / q⌋ mod 2^d (ties upward) for every coefficient.
TEST(MlKem768, CompressionMatchesItsDefinition) {
  for (int d : {1, 4, 10, 11}) {
    for (std::uint32_t x = 0; x < mlkem::kQ; ++x) {
      mlkem::Poly poly;
      poly.c.fill(static_cast<std::uint16_t>(x));
      mlkem::compress(poly, d);
      const auto expected = static_cast<std::uint32_t>(std::floor(std::ldexp(double(x), d) / mlkem::kQ + 0.5)) % (1u << d);
      ASSERT_EQ(poly.c[0], expected) << "d " << d << " x " << x;
    }
  }
}

}  // namespace
}  // namespace corvetail::core::mlkem768
