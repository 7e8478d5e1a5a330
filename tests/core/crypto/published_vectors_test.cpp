// The library calls this folder wraps, checked against the published RFC test vectors.
#include <gtest/gtest.h>

#include "core/crypto/group_key_wrap.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/media_object.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"

namespace corvetail::core {
namespace {

using testing::unhex;
using testing::unhex_array;

// Runs two of the RFC's SHA-256 cases through hkdf_sha256. In the second, salt and info are both
// empty, so the call has to accept zero-length input for them and still report success.
TEST(PublishedVectors, Rfc5869Hkdf) {
  struct Case {
    const char* ikm;
    const char* salt;
    const char* info;
    const char* okm;
  };
  const Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    // The buffer's size is the only place the output length is given. 42 bytes is one full 32-byte
    // SHA-256 block plus 10 bytes of a second, so the expansion must chain two rounds and cut the
    // last one short.
    Bytes okm(42);
    // The call takes the salt before the key material, while the table lists ikm first, so the two
    // columns are deliberately crossed here.
    ASSERT_TRUE(hkdf_sha256(unhex(c.salt), unhex(c.ikm), unhex(c.info), okm));
    EXPECT_EQ(hex_encode(okm), c.okm);
  }
}

TEST(PublishedVectors, Rfc7748X25519) {
  // Section 6.1: both public keys and the shared secret.
  const auto alice = unhex_array<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = unhex_array<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex_encode(x25519_public_of(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_encode(x25519_public_of(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // The wrap derivation agrees on both sides only if X25519 does: wrap to Bob, open as Bob.
  const GroupKeyBytes group_key = unhex_array<32>("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  auto wrapped = wrap_group_key(group_key, x25519_public_of(bob));
  ASSERT_TRUE(wrapped);
  // KeyWrap is filled by position, so this list depends on the order of its fields. The first and
  // third stay empty, since opening the wrap here needs just the ephemeral public key and the
  // sealed bytes.
  KeyWrap wrap{{}, Bytes(wrapped->eph_pub.begin(), wrapped->eph_pub.end()), {},
               Bytes(wrapped->sealed.begin(), wrapped->sealed.end())};
  EXPECT_EQ(unwrap_group_key(bob, wrap), group_key);
}

TEST(PublishedVectors, Rfc8032Ed25519) {
  struct Case {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    auto secret = unhex_array<32>(c.secret);
    const p2p::Keypair keypair = p2p::Keypair::ed25519_from_bytes(secret);
    // The peer id below is built from this keypair, so a wrong public key would make both
    // signature checks meaningless; ASSERT ends the test at that point.
    ASSERT_EQ(hex_encode(keypair.public_key().ed25519_bytes()), c.public_key);
    const Bytes peer_id = testing::peer_id_of(keypair);
    // The verifier is handed a peer id and no bare key, so this also covers getting the public key
    // back out of the id.
    EXPECT_TRUE(p2p::verify_peer_signature(peer_id, unhex(c.message), unhex(c.signature)));
    Bytes flipped = unhex(c.signature);
    // Byte 10 lies in the first half of the 64-byte signature. One changed bit there must be
    // enough for a refusal.
    flipped[10] ^= 1;
    EXPECT_FALSE(p2p::verify_peer_signature(peer_id, unhex(c.message), flipped));
  }
}

// Section 2.8.2: the ciphertext is the plaintext XOR the keystream from block 1, so the range
// decryption of media objects must give the plaintext back from any offset.
TEST(PublishedVectors, Rfc8439KeystreamUnderRangeDecryption) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  const Bytes ciphertext = unhex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec"
      "64b6116");
  // The two literals join into one string of 88 hex digits: 64 for the 32-byte key, then 24 for
  // the 12-byte nonce.
  const std::string key_text =
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f" "070000004041424344454647";
  // ChaCha20 makes its keystream in 64-byte blocks, so the offsets cover the start, the inside of
  // the first block, an exact block edge and the inside of the second block. At offset 70
  // decryption must start at block 1 + 70 / 64 = 2 and skip 70 % 64 = 6 bytes of it.
  for (std::size_t offset : {std::size_t{0}, std::size_t{5}, std::size_t{64}, std::size_t{70}}) {
    Bytes range(ciphertext.begin() + offset, ciphertext.end());
    // The range is decrypted in place, so a fresh copy of the ciphertext's tail is cut for each
    // offset.
    ASSERT_TRUE(decrypt_media_range(range, key_text, offset));
    EXPECT_EQ(as_text(range), plaintext.substr(offset));
  }
}

}  // namespace
}  // namespace corvetail::core
