/*
 * Takes Ed25519 public keys, raw multihash bytes and base58 text through the peer id conversions
 * and back, so that parsing and encoding have to agree with each other. The refusal tables fix
 * both the error kind and its exact wording. A published id from the shared helpers is the
 * constant reference, while freshly generated keys and random ids cover layout, uniqueness and use
 * in a hash set.
 */
#include "p2p/identity/peer_id.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/hex.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {


// The 38 bytes are 00 (identity code), 24 (length 36) and the 36-byte key message, which is 08 01
// 12 20 followed by the 32 key bytes. Those six leading bytes are the same for each Ed25519 key,
// which is why the 52-character text has a constant start too.
TEST(PeerId, Ed25519IdsAreIdentityMultihashesOfTheKeyMessage) {
  for (int i = 0; i < 4; ++i) {
    const PublicKey key = Keypair::generate_ed25519().public_key();
    const PeerId id = PeerId::from_public_key(key);
    const Bytes bytes = id.to_bytes();
    ASSERT_EQ(bytes.size(), 38u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), hex("002408011220"));
    EXPECT_EQ(bytes, peer_id_bytes_of_public_key(key));
    const std::string text = id.to_base58();
    EXPECT_EQ(text.size(), 52u);
    EXPECT_EQ(text.substr(0, 8), "12D3KooW");
    EXPECT_EQ(PeerId::from_str(text).value(), id);
    EXPECT_EQ(PeerId::from_bytes(bytes).value(), id);
  }
}

TEST(PeerId, PublishedVector) {
  const PeerId id = PeerId::from_str(kVectorPeerText).value();
  EXPECT_EQ(hex_encode(id.to_bytes()), kVectorPeerBytesHex);
  EXPECT_EQ(id.multihash().code(), kMultihashIdentity);
}

// A SHA-256 code does not force a 32-byte digest: lengths 0, 5 and 64 pass as well. The identity
// code is tighter, with 42 bytes (0x2a) as its largest accepted digest.
TEST(PeerId, AcceptsSha256AndShortIdentityMultihashes) {
  for (const std::string& bytes : {
           std::string("1205") + "0102030405",
           std::string("1220") + std::string(64, 'a'),
           std::string("1200"),
           std::string("1240") + std::string(128, 'b'),
           std::string("002a") + std::string(84, 'c'),
       }) {
    auto id = PeerId::from_bytes(hex(bytes));
    ASSERT_TRUE(id.has_value()) << bytes << ": " << id.error().to_string();
    EXPECT_EQ(hex_encode(id->to_bytes()), bytes);
  }
}

TEST(PeerId, RefusesOtherBytes) {
  using Kind = PeerId::ParseError::Kind;
  struct Case {
    const char* why;
    std::string bytes;
    Kind kind;
    std::string text;
  };
  // The kind depends on how far reading gets. A well-formed multihash with an unwanted code or an
  // identity digest of 43 bytes is UnsupportedCode, with the code printed in decimal (0x11 gives
  // 17). Bytes that are not exactly one multihash are InvalidMultihash.
  const Case cases[] = {
      {"identity digest of 43 bytes", "002b" + std::string(86, 'c'), Kind::UnsupportedCode,
       "unsupported multihash code '0'"},
      {"code 0x11", "1103010203", Kind::UnsupportedCode, "unsupported multihash code '17'"},
      {"one byte too many", std::string(kVectorPeerBytesHex) + "00", Kind::InvalidMultihash, "invalid multihash"},
      {"digest length 65", "1241" + std::string(130, 'a'), Kind::InvalidMultihash, "invalid multihash"},
      {"digest shorter than its length", "1205010203", Kind::InvalidMultihash, "invalid multihash"},
      {"empty", "", Kind::InvalidMultihash, "invalid multihash"},
      {"code not minimally encoded", "8000" "00", Kind::InvalidMultihash, "invalid multihash"},
  };
  for (const Case& c : cases) {
    auto id = PeerId::from_bytes(hex(c.bytes));
    ASSERT_FALSE(id.has_value()) << c.why;
    EXPECT_EQ(id.error().kind, c.kind) << c.why;
    EXPECT_EQ(id.error().to_string(), c.text) << c.why;
  }
}

// Unlike from_bytes, the error here is the caller's own input, so a refused vector can still be
// used afterwards.
TEST(PeerId, TryFromVecHandsTheRefusedVectorBack) {
  const Bytes refused = hex("1103010203");
  auto id = PeerId::try_from_vec(refused);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), refused);
  EXPECT_EQ(PeerId::try_from_vec(hex(kVectorPeerBytesHex)).value().to_base58(), kVectorPeerText);
}

TEST(PeerId, RefusesBadText) {
  using Kind = PeerId::ParseError::Kind;
  struct Case {
    const char* text;
    Kind kind;
    const char* message;
  };
  // Text can fail at two stages. The first two rows stop at a character outside the base58
  // alphabet, reported by byte offset. The last two decode, but to no multihash: "2g" is 1 * 58 +
  // 39 = 97, the single byte 0x61, which has a code and no length.
  const Case cases[] = {
      {"0D3KooW", Kind::B58, "base-58 decode error: provided string contained invalid character '0' at byte 0"},
      {"12D3\xc3\xa9", Kind::B58, "base-58 decode error: provided string contained non-ascii character starting at byte 4"},
      {"", Kind::InvalidMultihash, "invalid multihash"},
      {"2g", Kind::InvalidMultihash, "invalid multihash"},
  };
  for (const Case& c : cases) {
    auto id = PeerId::from_str(c.text);
    ASSERT_FALSE(id.has_value()) << c.text;
    EXPECT_EQ(id.error().kind, c.kind) << c.text;
    EXPECT_EQ(id.error().to_string(), c.message) << c.text;
  }
}

TEST(PeerId, LongTextsAreRefusedWithoutDecoding) {
  const std::string long_text(100000, 'z');
  EXPECT_EQ(PeerId::from_str(long_text).error().kind, PeerId::ParseError::Kind::InvalidMultihash);
  // A bad character takes precedence over excessive length, even when it is the very last one, at
  // offset 100000.
  EXPECT_EQ(PeerId::from_str(long_text + "0").error().to_string(),
            "base-58 decode error: provided string contained invalid character '0' at byte 100000");
}

TEST(PeerId, RandomIdsAreFreshIdentityMultihashes) {
  const PeerId first = PeerId::random();
  const PeerId second = PeerId::random();
  EXPECT_NE(first, second);
  for (const PeerId& id : {first, second}) {
    const Bytes bytes = id.to_bytes();
    // Two header bytes, code 00 and length 0x20, precede 32 digest bytes.
    ASSERT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x20);
  }
}

TEST(PeerId, TextForms) {
  const PeerId id = PeerId::from_str(kVectorPeerText).value();
  EXPECT_EQ(fmt::format("{}", id), id.to_base58());
  EXPECT_EQ(fmt::format("{:.8}", id), "12D3KooW");
  // The text has 52 characters, so width 54 adds two spaces on the left.
  EXPECT_EQ(fmt::format("[{:>54}]", id), std::string("[  ") + kVectorPeerText + "]");
  EXPECT_EQ(id.debug(), std::string("PeerId(\"") + kVectorPeerText + "\")");
}

TEST(PeerId, UsableAsAKey) {
  const PeerId a = PeerId::from_str(kVectorPeerText).value();
  const PeerId b = PeerId::random();
  // The third element is parsed separately from a, so the set has to find it equal by hash and
  // value.
  std::unordered_set<PeerId> set{a, b, PeerId::from_str(kVectorPeerText).value()};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(a < b || b < a);
}

}  // namespace
}  // namespace corvetail::p2p
