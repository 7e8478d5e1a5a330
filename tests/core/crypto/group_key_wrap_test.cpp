/*
 * Tests wrapping a group key for one member's X25519 key and unwrapping it with that member's
 * secret. The fixture derives both halves from one identity, the public half by way of the peer
 * id, as a sender would. Altered wraps then show which fields the opening depends on, and one wrap
 * built by hand with libsodium reaches the length check behind authentication.
 */
#include "core/crypto/group_key_wrap.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/identity/x25519_secret.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::group_key_of;
using testing::keypair_from_seed;
using testing::peer_id_of;

// Puts a fresh wrap into the record form that unwrap_group_key takes, with the recipient's public
// key first.
KeyWrap as_record(const WrappedGroupKey& w, const X25519Key& recipient) {
  return KeyWrap{Bytes(recipient.begin(), recipient.end()), Bytes(w.eph_pub.begin(), w.eph_pub.end()),
                 Bytes(w.nonce.begin(), w.nonce.end()), Bytes(w.sealed.begin(), w.sealed.end())};
}

class GroupKeyWrapTest : public ::testing::Test {
 protected:
  p2p::Keypair member = keypair_from_seed(1);
  p2p::Keypair stranger = keypair_from_seed(2);
  X25519Key member_secret = identity_x25519_secret(member);
  X25519Key member_public = *p2p::peer_x25519_public(peer_id_of(member));
  GroupKeyBytes group_key = group_key_of(0x42);

  KeyWrap wrap() { return as_record(*wrap_group_key(group_key, member_public), member_public); }
};

TEST_F(GroupKeyWrapTest, OwnPeerIdGivesTheOwnKeyAgreementKey) {
  EXPECT_EQ(x25519_public_of(member_secret), member_public);
  // The first input has the wrong length; the second has the right length, but its bytes do not
  // form a peer id with a usable key.
  EXPECT_FALSE(p2p::peer_x25519_public(Bytes(37, 0)));
  EXPECT_FALSE(p2p::peer_x25519_public(Bytes(38, 0)));
}

TEST_F(GroupKeyWrapTest, FreshWrapsAllOpen) {
  const KeyWrap first = wrap();
  const KeyWrap second = wrap();
  // Each wrap draws a new ephemeral key, and the derived key and nonce change with it. The sealed
  // part is always 32 key bytes plus a 16-byte tag, 48 in all.
  EXPECT_NE(first.eph_pub, second.eph_pub);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.sealed, second.sealed);
  EXPECT_EQ(first.sealed.size(), 48u);
  EXPECT_EQ(unwrap_group_key(member_secret, first), group_key);
  EXPECT_EQ(unwrap_group_key(member_secret, second), group_key);
}

TEST_F(GroupKeyWrapTest, BadWraps) {
  const KeyWrap good = wrap();
  struct Case {
    const char* name;
    void (*change)(KeyWrap&);
    tl::expected<GroupKeyBytes, UnwrapError> expected;
  };
  const GroupKeyBytes key = group_key;
  // A changed or missing nonce does no harm, because opening derives the nonce itself. A changed
  // eph_pub leads to another shared secret, so authentication fails. Byte 47 is the last of the
  // tag, and 15 bytes are too few to hold a tag at all.
  const Case cases[] = {
      {"nonce altered", [](KeyWrap& w) { w.nonce[0] ^= 1; }, key},
      {"nonce emptied", [](KeyWrap& w) { w.nonce.clear(); }, key},
      {"eph_pub altered", [](KeyWrap& w) { w.eph_pub[5] ^= 1; }, tl::unexpected(UnwrapError::OpenFailed)},
      {"eph_pub short", [](KeyWrap& w) { w.eph_pub.pop_back(); }, tl::unexpected(UnwrapError::OpenFailed)},
      {"sealed altered", [](KeyWrap& w) { w.sealed[47] ^= 1; }, tl::unexpected(UnwrapError::OpenFailed)},
      {"sealed truncated", [](KeyWrap& w) { w.sealed.resize(15); }, tl::unexpected(UnwrapError::OpenFailed)},
  };
  for (const Case& c : cases) {
    // Each case alters its own copy, so changes do not add up.
    KeyWrap w = good;
    c.change(w);
    EXPECT_EQ(unwrap_group_key(member_secret, w), c.expected) << c.name;
  }
  EXPECT_EQ(unwrap_group_key(identity_x25519_secret(stranger), good), tl::unexpected(UnwrapError::OpenFailed));
}

// A wrap that authenticates but does not hold 32 bytes, made with the same derivation.
TEST_F(GroupKeyWrapTest, WrongLengthPlaintext) {
  // The lengths sit just below and just above the 32 bytes of a group key.
  for (std::size_t length : {31u, 33u}) {
    X25519Key ephemeral{};
    ephemeral.fill(9);
    const X25519Key eph_pub = x25519_public_of(ephemeral);
    X25519Key shared{};
    // This is the sender's side of the key agreement. The member's secret with eph_pub gives the
    // same shared value, so the wrap authenticates and only its length can be rejected.
    ASSERT_EQ(crypto_scalarmult(shared.data(), ephemeral.data(), member_public.data()), 0);
    const GroupKeyWrapMaterial material = derive_group_key_wrap(shared, eph_pub, member_public);
    const Bytes plaintext(length, 1);
    Bytes sealed(length + 16);
    unsigned long long sealed_length = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_length, plaintext.data(), plaintext.size(),
                                              nullptr, 0, nullptr, material.nonce.data(), material.key.data());
    // The recipient and the nonce stay empty, as unwrapping works from eph_pub and the sealed
    // bytes.
    const KeyWrap w{{}, Bytes(eph_pub.begin(), eph_pub.end()), {}, sealed};
    EXPECT_EQ(unwrap_group_key(member_secret, w), tl::unexpected(UnwrapError::WrongLength)) << length;
  }
}

TEST_F(GroupKeyWrapTest, SmallOrderRecipientIsRefused) {
  // A refused recipient gives no wrap at all, so callers must check the result before using it.
  EXPECT_FALSE(wrap_group_key(group_key, X25519Key{}));
}

}  // namespace
}  // namespace corvetail::core
