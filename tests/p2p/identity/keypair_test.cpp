/*
 * Checks Ed25519 key pairs in their protobuf and raw forms, their signatures and the secrets
 * derived from them. Fixed vectors pin exact bytes, which a round trip alone can't do: an encoder
 * and decoder that share a mistake would still agree with each other. Fresh pairs cover what must
 * differ from one key to the next. Several tests start from vector_keypair(), so a decoding fault
 * shows up in those as well.
 */
#include "p2p/identity/keypair.hpp"

#include <gtest/gtest.h>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

// The libp2p peer-id specification's Ed25519 key pair and its peer id.
constexpr std::string_view kSecret = "7e006e6c4b7f51137f3e2a4d2bc3dad8a63e18f6ce0f438d707df686cc98fc33";
// Field 1 (08) holds the key type, 01 for Ed25519; field 2 (12) holds 0x40 = 64 bytes, the 32-byte
// secret followed by the 32-byte public key.
const std::string kPrivateMessage = "08011240" + std::string(kSecret) + std::string(kVectorPublicKeyHex);

Keypair vector_keypair() { return Keypair::from_protobuf_encoding(hex(kPrivateMessage)).value(); }

TEST(Keypair, ReadsAndWritesThePublishedVector) {
  const Keypair pair = vector_keypair();
  EXPECT_EQ(hex_encode(pair.public_key().ed25519_bytes()), kVectorPublicKeyHex);
  EXPECT_EQ(pair.to_protobuf_encoding().value(), hex(kPrivateMessage));
  EXPECT_EQ(hex_encode(pair.ed25519_to_bytes()), std::string(kSecret) + std::string(kVectorPublicKeyHex));
  EXPECT_EQ(PeerId::from_public_key(pair.public_key()).to_base58(), kVectorPeerText);
}

TEST(Keypair, GeneratedPairsRoundTrip) {
  const Keypair pair = Keypair::generate_ed25519();
  const Bytes encoded = pair.to_protobuf_encoding().value();
  // 4 bytes of field headers + 32 of secret + 32 of public key = 68.
  ASSERT_EQ(encoded.size(), 68u);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), hex("08011240"));
  const Keypair decoded = Keypair::from_protobuf_encoding(encoded).value();
  EXPECT_EQ(decoded.public_key(), pair.public_key());
  EXPECT_NE(Keypair::generate_ed25519().public_key(), pair.public_key());
}

// The array is passed by reference and comes back as zeros, so a caller that still needs the
// secret must keep its own copy; here secret_bytes has one.
TEST(Keypair, FromSecretBytesDerivesThePublicKeyAndWipesTheInput) {
  std::array<std::uint8_t, 32> secret;
  const Bytes secret_bytes = hex(kSecret);
  std::copy(secret_bytes.begin(), secret_bytes.end(), secret.begin());
  const Keypair pair = Keypair::ed25519_from_bytes(secret);
  EXPECT_EQ(hex_encode(pair.public_key().ed25519_bytes()), kVectorPublicKeyHex);
  EXPECT_EQ(secret, (std::array<std::uint8_t, 32>{}));
}

TEST(Keypair, RefusesBadPrivateKeyMessages) {
  std::string other_public(kVectorPublicKeyHex);
  other_public[0] = '2';  // "2ed1…": a different key
  struct Case {
    const char* why;
    std::string message;
    std::string error;
  };
  // Each message breaks one rule. In "63 bytes" the length 3f matches the data, as substr(2) drops
  // two hex digits, one byte, from the public half. In "only the secret" 20 = 32 also matches, but
  // the public half is absent. In "length past the end" 41 claims 65 bytes where 64 follow, so the
  // protobuf reading itself fails. An empty message is valid protobuf whose key type defaults to
  // 0, which is RSA, hence that error.
  const Case cases[] = {
      {"mismatched halves", "08011240" + std::string(kSecret) + "3d4c75493b44d9cc4aa634042807dea7179273ed2cc7aa6f7f939ee1f1ae05f7",
       "failed to parse Ed25519 keypair"},
      {"public half not a point", "08011240" + std::string(kSecret) + "02" + std::string(62, '0'),
       "failed to parse Ed25519 keypair"},
      {"63 bytes", "0801123f" + std::string(kSecret) + std::string(kVectorPublicKeyHex).substr(2), "failed to parse Ed25519 keypair"},
      {"only the secret", "08011220" + std::string(kSecret), "failed to parse Ed25519 keypair"},
      {"secp256k1", "08021240" + std::string(kSecret) + std::string(kVectorPublicKeyHex), "the `secp256k1` feature is not enabled"},
      {"empty", "", "the `rsa` feature is not enabled"},
      {"length past the end", "08011241" + std::string(kSecret) + std::string(kVectorPublicKeyHex),
       "failed to decode private key bytes from protobuf"},
  };
  for (const Case& c : cases) {
    auto pair = Keypair::from_protobuf_encoding(hex(c.message));
    ASSERT_FALSE(pair.has_value()) << c.why;
    EXPECT_EQ(pair.error().message, c.error) << c.why;
  }
  // Decoded again because the results in the loop are gone. A parse failure also keeps its
  // underlying cause, beyond the message compared above.
  auto mismatched = Keypair::from_protobuf_encoding(hex(cases[0].message));
  EXPECT_TRUE(mismatched.error().source.has_value());
}

// Ed25519 takes its nonce from the key and the message, not from a random source, so signing twice
// must give equal bytes. A different key must not verify the result.
TEST(Keypair, SignsDeterministicallyAndVerifies) {
  const Keypair pair = vector_keypair();
  const Bytes message = to_bytes("hello");
  const Bytes signature = pair.sign(message).value();
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_EQ(pair.sign(message).value(), signature);
  EXPECT_TRUE(pair.public_key().verify(message, signature));
  EXPECT_FALSE(Keypair::generate_ed25519().public_key().verify(message, signature));
}

// Pins the exact signature of a one-byte message, where the test above compares signatures only
// with each other.
TEST(Keypair, SignsTheRfc8032Vector) {
  std::array<std::uint8_t, 32> secret;
  const Bytes secret_bytes = hex("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108");
  std::copy(secret_bytes.begin(), secret_bytes.end(), secret.begin());
  const Keypair pair = Keypair::ed25519_from_bytes(secret);
  EXPECT_EQ(hex_encode(pair.sign(hex("72")).value()),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
}

TEST(Keypair, DerivesSecretsWithHkdfSha256) {
  // Expected values computed independently from RFC 5869 (zero salt, the secret as input
  // keying material, the label as info).
  const Keypair pair = vector_keypair();
  auto reset_key = pair.derive_secret(as_bytes("stateless-reset"));
  ASSERT_TRUE(reset_key.has_value());
  EXPECT_EQ(hex_encode(*reset_key), "ab04fcc3e8e2c259158b51c623d3661dfb6a03473bdb7b0a89f27424b9a656cc");
  // The same key and label must give the same secret each time, so it can be derived again and
  // need not be stored. An empty label is accepted and has its own value.
  EXPECT_EQ(pair.derive_secret(as_bytes("stateless-reset")), reset_key);
  EXPECT_EQ(hex_encode(pair.derive_secret({}).value()),
            "2ff10503021d3edc3ee46d0685271ed2bebf836d4140241491ded32ca195222c");
  EXPECT_NE(pair.derive_secret(as_bytes("another label")), reset_key);
}

// Assigning over the copy must leave the original's key as it was, so the two can't share key
// storage that assignment changes.
TEST(Keypair, CopiesAreIndependentValues) {
  const Keypair pair = vector_keypair();
  Keypair copy = pair;
  copy = Keypair::generate_ed25519();
  EXPECT_EQ(hex_encode(pair.public_key().ed25519_bytes()), kVectorPublicKeyHex);
  EXPECT_NE(copy.public_key(), pair.public_key());
}

}  // namespace
}  // namespace corvetail::p2p
