// X-Wing against the draft's own test vectors (tests/data/crypto/xwing), and its refusal of
// X25519 exchanges that give zeros.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/crypto/xwing.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

using XwingVector = std::map<std::string, std::string>;

// The draft's appendix layout: a name, then hex on the same line or on indented lines below;
// a blank line ends a vector.
std::vector<XwingVector> read_vectors(const std::string& path) {
  std::ifstream in(path);
  // Starts with one open vector so that back() is valid from the first line on. If the file cannot
  // be opened the loop does not run, this empty entry is dropped at the end, and the caller's size
  // check reports it.
  std::vector<XwingVector> vectors(1);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(' ') == std::string::npos) {
      // A new vector is opened only after one that has content, so several blank lines in a row do
      // not leave empty entries between vectors.
      if (!vectors.back().empty()) vectors.emplace_back();
      continue;
    }
    std::istringstream words(line);
    std::string first, rest;
    words >> first;
    if (line[0] != ' ') {
      name = first;
      words >> rest;
      // When the name stands alone on its line, rest is empty and the value starts out as an empty
      // string, which the indented lines below then extend.
      vectors.back()[name] = rest;
    } else {
      // name keeps its value from an earlier line, so hex broken over several lines is joined in
      // order under one key.
      vectors.back()[name] += first;
    }
  }
  if (vectors.back().empty()) vectors.pop_back();
  return vectors;
}

// Bad hex is recorded as a failure, yet the caller goes on with empty bytes, because ASSERT cannot
// be used in a function that returns a value. Callers that need a fixed length check the size
// themselves.
Bytes xwing_unhex(const std::string& text) {
  auto bytes = hex_decode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes ? *bytes : Bytes{};
}

XWingSecretKey key_from_fill(std::uint8_t fill) {
  std::array<std::uint8_t, kXWingSeedSize> seed{};
  seed.fill(fill);
  return XWingSecretKey::from_seed(seed);
}

TEST(XWing, DraftVectors) {
  const auto vectors = read_vectors(corvetail::support::test_data_dir() + "/crypto/xwing/draft_vectors.txt");
  ASSERT_EQ(vectors.size(), 3u) << "tests/data/crypto/xwing/draft_vectors.txt is missing or damaged";
  for (const XwingVector& vector : vectors) {
    SCOPED_TRACE(vector.at("seed"));
    const Bytes seed = xwing_unhex(vector.at("seed"));
    const Bytes eseed = xwing_unhex(vector.at("eseed"));
    // These sizes must be checked before the fixed-size spans below are built over the data: a
    // shorter buffer would be read past its end.
    ASSERT_EQ(seed.size(), kXWingSeedSize);
    ASSERT_EQ(eseed.size(), kXWingEncapsulationSeedSize);
    const XWingSecretKey secret_key = XWingSecretKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    // A vector may lack pk or ct, and at() would throw on a missing name, so these two are
    // compared only when present; seed, eseed and ss are required.
    if (vector.contains("pk")) {
      EXPECT_EQ(hex_encode(secret_key.public_key()), vector.at("pk"));
    }

    const auto public_key = XWingPublicKey::parse(secret_key.public_key());
    ASSERT_TRUE(public_key);
    // Passing the encapsulation seed fixes the randomness of the sender's side, which makes the
    // ciphertext and secret comparable with the draft's values.
    const auto sent = xwing_encapsulate(*public_key, std::span<const std::uint8_t, 64>(eseed.data(), 64));
    ASSERT_TRUE(sent);
    if (vector.contains("ct")) {
      EXPECT_EQ(hex_encode(sent->ciphertext), vector.at("ct"));
    }
    EXPECT_EQ(hex_encode(sent->shared_secret.bytes()), vector.at("ss"));
    const auto received = xwing_decapsulate(secret_key, sent->ciphertext);
    ASSERT_TRUE(received);
    EXPECT_EQ(hex_encode(received->bytes()), vector.at("ss"));
  }
}

// Low-order X25519 points: zero, one, and the point of order 8 from the curve's small
// subgroup; each gives an all-zero exchange.
const char* const kLowOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
};

TEST(XWing, LowOrderX25519PartsAreRefused) {
  const XWingSecretKey secret_key = key_from_fill(1);
  const auto good = XWingPublicKey::parse(secret_key.public_key());
  ASSERT_TRUE(good);
  EXPECT_FALSE(good->has_weak_x25519_part());
  std::array<std::uint8_t, 64> eseed{};
  eseed.fill(2);
  const auto sent = xwing_encapsulate(*good, eseed);
  ASSERT_TRUE(sent);

  for (const char* point : kLowOrderPoints) {
    SCOPED_TRACE(point);
    const Bytes low = xwing_unhex(point);
    Bytes weak_key(secret_key.public_key().begin(), secret_key.public_key().end());
    // The X25519 key is the last 32 bytes of an X-Wing public key, after the 1184 bytes of
    // ML-KEM-768, so the ML-KEM part stays valid and the refusal must come from the curve part.
    std::ranges::copy(low, weak_key.end() - 32);
    const auto weak = XWingPublicKey::parse(weak_key);
    // Parsing accepts such a key and merely lets it be recognised; it is encapsulation that
    // refuses it.
    ASSERT_TRUE(weak);
    EXPECT_TRUE(weak->has_weak_x25519_part());
    EXPECT_FALSE(xwing_encapsulate(*weak, eseed));

    XWingCiphertext forged = sent->ciphertext;
    // The ciphertext ends in the sender's X25519 key in the same way, so the receiving side has to
    // make its own check for an all-zero exchange.
    std::ranges::copy(low, forged.end() - 32);
    EXPECT_FALSE(xwing_decapsulate(secret_key, forged));
  }
}

TEST(XWing, PublicKeyParsing) {
  const XWingSecretKey secret_key = key_from_fill(5);
  const ByteView key = secret_key.public_key();
  EXPECT_TRUE(XWingPublicKey::parse(key));
  EXPECT_FALSE(XWingPublicKey::parse(key.first(kXWingPublicKeySize - 1)));
  Bytes longer(key.begin(), key.end());
  longer.push_back(0);
  EXPECT_FALSE(XWingPublicKey::parse(longer));
  Bytes unreduced(key.begin(), key.end());
  unreduced[0] = 0xff;
  // ML-KEM packs coefficients in 12 bits, low byte first: 0xff + (0x0f << 8) = 4095, which is not
  // below the modulus 3329. The OR leaves the upper four bits alone, as they belong to the second
  // coefficient.
  unreduced[1] |= 0x0f;  // first coefficient 4095
  EXPECT_FALSE(XWingPublicKey::parse(unreduced));
}

TEST(XWing, CiphertextForAnotherKeyGivesAnotherSecret) {
  const XWingSecretKey mine = key_from_fill(1);
  const XWingSecretKey other = key_from_fill(2);
  std::array<std::uint8_t, 64> eseed{};
  eseed.fill(3);
  const auto sent = xwing_encapsulate(*XWingPublicKey::parse(other.public_key()), eseed);
  ASSERT_TRUE(sent);
  const auto opened = xwing_decapsulate(mine, sent->ciphertext);
  // ML-KEM does not report a wrong key: decapsulation succeeds and gives an unrelated secret. A
  // caller learns of the mismatch only when something made with the secret fails to open.
  ASSERT_TRUE(opened);
  EXPECT_NE(hex_encode(opened->bytes()), hex_encode(sent->shared_secret.bytes()));
}

}  // namespace
}  // namespace corvetail::core
