/*
 * Decodes Ed25519 public keys from protobuf messages and raw 32-byte strings, then encodes, prints
 * and verifies with them. Two layers are told apart: a malformed message carries an underlying
 * source error, while a well-formed message with an unusable key does not. Raw point decoding is
 * compared with an external vector file, and signature checks use RFC 8032 vectors plus altered
 * copies of them. Small-order points are accepted when decoded but refused when verifying, so the
 * two steps have to be read together.
 */
#include "p2p/identity/public_key.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

// The libp2p peer-id specification's Ed25519 public key.
const std::string kVectorMessage = std::string("08011220") + std::string(kVectorPublicKeyHex);

// Gives hex text, not bytes: two digits for each zero byte, so zeros(31) is 62 characters.
std::string zeros(std::size_t bytes) { return std::string(bytes * 2, '0'); }

TEST(PublicKey, DecodesAndEncodesThePublishedVector) {
  const Bytes message = hex(kVectorMessage);
  auto key = PublicKey::try_decode_protobuf(message);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  EXPECT_EQ(hex_encode(key->ed25519_bytes()), kVectorPublicKeyHex);
  EXPECT_EQ(key->encode_protobuf(), message);
  // Two bytes for the key type field (08 01), two for the tag and length of the key data (12 20)
  // and 32 for the key.
  EXPECT_EQ(key->encode_protobuf().size(), 36u);
}

TEST(PublicKey, ReadsTheMessageByProtocolBufferRules) {
  const std::string other_key = "0300000000000000000000000000000000000000000000000000000000000000";
  struct Case {
    const char* why;
    std::string message;
  };
  // A protobuf tag is the field number times 8 plus the wire type. 0x4a is therefore field 9 with
  // a length (9 * 8 + 2), and 0x28 is field 5 as a varint (5 * 8 + 0). All rows must give the same
  // key, whatever the field order, repeats or unknown fields.
  const Case cases[] = {
      {"fields in reverse order", "1220" + std::string(kVectorPublicKeyHex) + "0801"},
      {"the later key data wins", "08011220" + other_key + "1220" + std::string(kVectorPublicKeyHex)},
      {"field 9 is skipped", "08011220" + std::string(kVectorPublicKeyHex) + "4a0100"},
      {"a varint field 5 is skipped", "2807" "08011220" + std::string(kVectorPublicKeyHex)},
  };
  for (const Case& c : cases) {
    auto key = PublicKey::try_decode_protobuf(hex(c.message));
    ASSERT_TRUE(key.has_value()) << c.why << ": " << key.error().to_string();
    EXPECT_EQ(hex_encode(key->ed25519_bytes()), kVectorPublicKeyHex) << c.why;
  }
}

TEST(PublicKey, RefusesWhatIsNotAnEd25519Key) {
  const std::string not_enabled_rsa = "the `rsa` feature is not enabled";
  struct Case {
    const char* why;
    std::string message;
    std::string error;
    bool has_source;
  };
  // Rows fall into three groups. Key types without support fail by type, even when no key data is
  // present, and a missing or unknown type counts as 0, which is RSA. Type 1 with a wrong length
  // or an invalid point gives the Ed25519 message. Broken protobuf framing gives the decoding
  // message and is the one group with a source. Points are little-endian, so y = p, that is 2^255
  // - 19, starts with ed and ends with 7f.
  const Case cases[] = {
      {"empty input reads as type 0", "", not_enabled_rsa, false},
      {"key type 7 reads as 0", "08071220" + std::string(kVectorPublicKeyHex), not_enabled_rsa, false},
      {"secp256k1", "08021220" + std::string(kVectorPublicKeyHex), "the `secp256k1` feature is not enabled", false},
      {"ecdsa", "08031220" + std::string(kVectorPublicKeyHex), "the `ecdsa` feature is not enabled", false},
      {"31 key bytes", "0801121f" + zeros(31), "failed to parse Ed25519 public key", false},
      {"33 key bytes", "08011221" + std::string(kVectorPublicKeyHex) + "00", "failed to parse Ed25519 public key", false},
      {"no key data", "0801", "failed to parse Ed25519 public key", false},
      {"y = 2 is not on the curve", "08011220" "02" + zeros(31), "failed to parse Ed25519 public key", false},
      {"y = p is not canonical", "08011220" "ed" + std::string(60, 'f') + "7f", "failed to parse Ed25519 public key",
       false},
      {"x = 0 with the sign bit set", "08011220" "01" + zeros(30) + "80", "failed to parse Ed25519 public key",
       false},
      {"truncated varint", "08", "failed to decode public key bytes from protobuf", true},
      {"length past the end", "08011221" + std::string(kVectorPublicKeyHex), "failed to decode public key bytes from protobuf",
       true},
      {"wire type 7", "0f", "failed to decode public key bytes from protobuf", true},
      {"key type sent as bytes", "0a0101", "failed to decode public key bytes from protobuf", true},
  };
  for (const Case& c : cases) {
    auto key = PublicKey::try_decode_protobuf(hex(c.message));
    ASSERT_FALSE(key.has_value()) << c.why;
    EXPECT_EQ(key.error().message, c.error) << c.why;
    EXPECT_EQ(key.error().source.has_value(), c.has_source) << c.why;
    EXPECT_EQ(key.error().to_string(), "Key decoding error: " + c.error) << c.why;
  }
}

// Temporarily replaces the process-wide spdlog logger with one that writes into a string. The
// debug level has to be set, because a new spdlog logger starts at info and would drop these
// lines.
TEST(PublicKey, DisabledKeyTypesAreLoggedAtDebug) {
  std::ostringstream lines;
  auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
  logger->set_level(spdlog::level::debug);
  logger->set_pattern("%l %v");
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);

  (void)PublicKey::try_decode_protobuf(hex("08021220" + std::string(kVectorPublicKeyHex)));
  (void)PublicKey::try_decode_protobuf(hex("0803"));
  (void)PublicKey::try_decode_protobuf(hex(""));

  // Restored before the check, since the global registry would otherwise keep a logger whose sink
  // refers to the local stream after this test has ended.
  spdlog::set_default_logger(previous);
  EXPECT_EQ(lines.str(),
            "debug support for secp256k1 was disabled at compile-time\n"
            "debug support for ECDSA was disabled at compile-time\n"
            "debug support for RSA was disabled at compile-time\n");
}

TEST(PublicKey, DecodesExactlyTheStringsPythonDecodes) {
  // tests/data/identity/make_ed25519_point_vectors.py: RFC 8032's decoding with Euler's criterion.
  std::ifstream file(support::test_data_dir() + "/identity/ed25519_point_vectors.json");
  ASSERT_TRUE(file) << "the vector file is missing";
  const auto vectors = nlohmann::json::parse(file)["vectors"];
  // Guards against a truncated or empty file, with which the loop below would pass without testing
  // much.
  ASSERT_GT(vectors.size(), 200u);
  for (const auto& vector : vectors) {
    const std::string encoding = vector["encoding"];
    // Compares in both directions: accepting a string that the vectors reject is as much a failure
    // as rejecting a valid one.
    EXPECT_EQ(ed25519_public_key_from_bytes(hex(encoding)).has_value(), vector["decodes"].get<bool>()) << encoding;
  }
}

// Decoding asks only whether the bytes name a curve point. Refusing small-order keys is left to
// verify, as SmallOrderKeysNeverVerify shows. In little-endian form y = -1 is p - 1, hence the
// leading ec.
TEST(PublicKey, PointsOfSmallOrderAreStillCurvePoints) {
  // The neutral element (y = 1) and the point of order 2 (y = -1).
  for (const std::string& point : {"01" + zeros(31), "ec" + std::string(60, 'f') + "7f"}) {
    EXPECT_TRUE(ed25519_public_key_from_bytes(hex(point)).has_value()) << point;
  }
}

TEST(PublicKey, DebugFormWritesBytesWithoutPadding) {
  auto key = ed25519_public_key_from_bytes(hex("05" + zeros(31))).value();
  // Each byte is printed in hex without a leading zero, so 05 becomes "5" and the 31 zero bytes
  // become 31 single digits. The output is shorter than the usual 64 digits and cannot be split
  // back into bytes reliably.
  EXPECT_EQ(key.debug(), "PublicKey { publickey: Ed25519(PublicKey(compressed): 5" + std::string(31, '0') + ") }");
}

// RFC 8032 section 7.1, tests 1 and 2.
struct Rfc8032 {
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};
constexpr Rfc8032 kRfcVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

// The first vector has an empty message, so this also covers verification over zero bytes.
TEST(PublicKey, VerifiesRfc8032Signatures) {
  for (const Rfc8032& v : kRfcVectors) {
    auto key = ed25519_public_key_from_bytes(hex(v.public_key)).value();
    EXPECT_TRUE(key.verify(hex(v.message), hex(v.signature))) << v.public_key;
  }
}

TEST(PublicKey, RefusesBadSignatures) {
  const Rfc8032& v = kRfcVectors[1];
  auto key = ed25519_public_key_from_bytes(hex(v.public_key)).value();
  const Bytes message = hex(v.message);
  const Bytes signature = hex(v.signature);

  // A signature is exactly 64 bytes. One byte less and one byte more are both refused, even though
  // the longer one starts with a valid signature.
  EXPECT_FALSE(key.verify(message, ByteView(signature).first(63)));
  Bytes longer = signature;
  longer.push_back(0);
  EXPECT_FALSE(key.verify(message, longer));
  EXPECT_FALSE(key.verify(to_bytes("another message"), signature));

  // S replaced by the group order: not a canonical scalar.
  Bytes order_as_s(signature.begin(), signature.begin() + 32);
  // Keeps the valid R half and sets S to the group order in little-endian form. Canonical scalars
  // are below the order, and this value would be the same as 0 if it were reduced instead of
  // refused.
  append(order_as_s, hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
  EXPECT_FALSE(key.verify(message, order_as_s));

  // Changes one bit in R, the first half, leaving S and the length valid.
  Bytes flipped = signature;
  flipped[0] ^= 1;
  EXPECT_FALSE(key.verify(message, flipped));
}

TEST(PublicKey, SmallOrderKeysNeverVerify) {
  // With A the neutral element, R = A and S = 0 satisfy [S]B - [k]A = R for every message;
  // such a "signature" proves nothing, so verification refuses keys of small order.
  auto neutral = ed25519_public_key_from_bytes(hex("01" + zeros(31))).value();
  // R is the neutral element and S is zero, 64 bytes in all. Length and scalar range are in order,
  // so the refusal has to come from the key or point check.
  const Bytes forged = hex("01" + zeros(31) + zeros(32));
  EXPECT_FALSE(neutral.verify(to_bytes("anything"), forged));
}

// The field is appended after what the buffer already holds: aa stays, then come tag 12, length 02
// and the two data bytes.
TEST(PublicKey, WritesBytesFields) {
  Bytes out{0xaa};
  protobuf_write_bytes_field(out, 0x12, hex("0102"));
  EXPECT_EQ(out, hex("aa12020102"));
  protobuf_write_bytes_field(out, 0x0a, Bytes(200, 7));
  EXPECT_EQ(out.size(), 5u + 1 + 2 + 200);  // length 200 takes two varint bytes
}

}  // namespace
}  // namespace corvetail::p2p
