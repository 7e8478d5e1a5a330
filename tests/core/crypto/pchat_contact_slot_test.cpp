// Contact slots and the delivery record they carry: what is sealed, for whom, under which
// address, and the sizes an opener accepts.
#include "core/crypto/pchat_contact_slot.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "../records/pchat_samples.hpp"
#include "core/crypto/pchat_delivery_record.hpp"
#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"

namespace corvetail::core {
namespace {

using pchat_samples::keypair;
using pchat_samples::peer_of;

// The bytes all differ, so a key read in the wrong order or from the wrong offset would not match.
constexpr std::array<std::uint8_t, 32> kGroupKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// 24 bytes encode to 32 base64url characters with no padding.
const std::string kSlot = base64url_encode(Bytes(24, 0x5c));

// Inbox address and KEM keys must come from the same epoch, here 4, or building is refused. EXPECT
// is used because gtest's ASSERT macros need a function returning void; on failure the caller gets
// an empty record.
DeliveryRecordV1 own_record() {
  const PchatSecret secret = pchat_identity_secret(keypair(3));
  auto record = build_delivery_record(keypair(3), derive_inbox_identity(secret, 4), derive_inbox_kem_keys(secret, 4),
                                      1'800'000'000);
  EXPECT_TRUE(record);
  return record ? *record : DeliveryRecordV1{};
}

TEST(DeliveryRecord, BuiltFromTheEpochKeys) {
  const PchatSecret secret = pchat_identity_secret(keypair(3));
  const InboxIdentity inbox = derive_inbox_identity(secret, 4);
  const InboxKemKeys kem = derive_inbox_kem_keys(secret, 4);
  const auto record = build_delivery_record(keypair(3), inbox, kem, 1'800'000'000);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->peer, peer_of(keypair(3)));
  // The identity holds its address as base64url text and the record holds the raw bytes, so one
  // side is encoded for the comparison.
  EXPECT_EQ(base64url_encode(record->inbox_addr), inbox.address);
  EXPECT_EQ(record->kem_pk, Bytes(kem.public_key().begin(), kem.public_key().end()));
  EXPECT_EQ(record->suite, 1u);
  EXPECT_EQ(record->epoch, 4u);
  EXPECT_EQ(record->ts, 1'800'000'000u);
  EXPECT_TRUE(verify_delivery_record(*record));
  // What publication does next: seal it for the holders of the link.
  const auto sealed = seal_delivery_record(*record);
  ASSERT_TRUE(sealed);
  const Sha256Digest hash = kem_hash(record->kem_pk);
  // Opening takes the inbox address and the hash of the KEM key, not the group key that contact
  // slots use.
  EXPECT_EQ(open_delivery_record(*sealed, record->inbox_addr, hash), *record);

  // Epoch 5's inbox with epoch 4's KEM keys: the builder refuses the mix instead of signing a
  // record whose parts do not belong together.
  const auto mismatched = build_delivery_record(keypair(3), derive_inbox_identity(secret, 5), kem, 1'800'000'000);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error(), RecordError::BadFormat);
}

TEST(ContactSlot, SealAndOpen) {
  const DeliveryRecordV1 record = own_record();
  const Bytes me = peer_of(keypair(3));
  const auto first = seal_contact_slot(kGroupKey, me, kSlot, record);
  const auto second = seal_contact_slot(kGroupKey, me, kSlot, record);
  ASSERT_TRUE(first && second);
  // The same input sealed twice differs, yet both results open to the same record.
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*first)[0], 0x01);
  EXPECT_EQ((*first)[1], 0x01);
  for (const Bytes* sealed : {&*first, &*second}) EXPECT_EQ(open_contact_slot(kGroupKey, me, kSlot, *sealed), record);

  std::string other_slot = kSlot;
  // Swaps one character for another of the base64url alphabet, and picks B if A is already there,
  // so the address is still well formed but certain to differ.
  other_slot[5] = other_slot[5] == 'A' ? 'B' : 'A';
  // The slot address is bound as associated data, while the peer and the group key go into the
  // seal key. A mismatch in any of the three ends as the same failed tag check, so the error does
  // not tell which one was wrong.
  EXPECT_EQ(open_contact_slot(kGroupKey, me, other_slot, *first).error(), RecordError::Decrypt);
  EXPECT_EQ(open_contact_slot(kGroupKey, peer_of(keypair(4)), kSlot, *first).error(), RecordError::Decrypt);
  auto other_group = kGroupKey;
  other_group[0] ^= 1;
  EXPECT_EQ(open_contact_slot(other_group, me, kSlot, *first).error(), RecordError::Decrypt);
}

TEST(ContactSlot, SealChecks) {
  const DeliveryRecordV1 record = own_record();
  const Bytes me = peer_of(keypair(3));
  DeliveryRecordV1 suite_two = record;
  suite_two.suite = 2;  // its signature no longer holds either
  DeliveryRecordV1 short_address = record;
  short_address.inbox_addr.pop_back();
  struct Case {
    const char* name;
    std::string slot;
    Bytes own_peer;
    DeliveryRecordV1 record;
    RecordError error;
  };
  // The padded slot is the subtle one: 23 bytes with padding also make 32 characters, the length
  // of a valid slot, so counting characters is not enough. The last two records were changed after
  // signing, and their codes show that suite and address length are reported ahead of the broken
  // signature. The record of keypair 3 offered under the peer of keypair 4 is validly signed but
  // not the sealer's own.
  const Case cases[] = {
      {"slot of 23 bytes", base64url_encode(Bytes(23, 1)), me, record, RecordError::BadFormat},
      {"slot of 25 bytes", base64url_encode(Bytes(25, 1)), me, record, RecordError::BadFormat},
      {"padded slot", base64url_encode(Bytes(23, 1), Base64Padding::Padded), me, record, RecordError::BadFormat},
      {"someone else's record, validly signed", kSlot, peer_of(keypair(4)), record, RecordError::BadSignature},
      {"suite 2 before its signature", kSlot, me, suite_two, RecordError::UnsupportedVersion},
      {"inbox address of 23 bytes", kSlot, me, short_address, RecordError::BadFormat},
  };
  for (const Case& c : cases) {
    const auto sealed = seal_contact_slot(kGroupKey, c.own_peer, c.slot, c.record);
    ASSERT_FALSE(sealed) << c.name;
    EXPECT_EQ(sealed.error(), c.error) << c.name;
  }
}

// The slot key is HKDF-SHA256 without salt of the group key; checked against OpenSSL's.
TEST(ContactSlot, SealKeyKnownAnswer) {
  const Bytes me = peer_of(keypair(3));
  // The HKDF info is the tag followed directly by the raw peer bytes, both in hex for the command
  // line.
  const std::string info = hex_encode(as_bytes(kContactSealTag)) + hex_encode(me);
  // HKDF without a salt is defined as HKDF with a salt of 32 zero bytes for SHA-256, which are the
  // 64 zero digits passed here.
  const std::string openssl = testing::command_output(
      "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:" + hex_encode(kGroupKey) +
      " -kdfopt hexsalt:" + std::string(64, '0') + " -kdfopt hexinfo:" + info + " HKDF");
  ASSERT_FALSE(openssl.empty()) << "openssl kdf did not run";
  EXPECT_EQ(hex_encode(contact_seal_key(kGroupKey, me).bytes()), testing::hex_digits_of(openssl));
}

// A slot sealed by hand, with OpenSSL's key and libsodium's AEAD over the tag and the address
// text, opens: the layout and the associated data are what every member's node reproduces.
TEST(ContactSlot, AnIndependentSealerAgrees) {
  const DeliveryRecordV1 record = own_record();
  const Bytes me = peer_of(keypair(3));
  const std::string openssl = testing::command_output(
      "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:" + hex_encode(kGroupKey) +
      " -kdfopt hexsalt:" + std::string(64, '0') + " -kdfopt hexinfo:" + hex_encode(as_bytes(kContactSealTag)) +
      hex_encode(me) + " HKDF");
  const Bytes key = testing::unhex(testing::hex_digits_of(openssl));
  // Stops before the AEAD call, which reads 32 key bytes, if openssl gave no usable output.
  ASSERT_EQ(key.size(), 32u) << "openssl kdf did not run";
  const Bytes plaintext = encode_delivery_record(record);
  // The associated data takes the slot as its 32 characters of text, not as the 24 bytes they
  // decode to. Using the decoded form would make the tag fail.
  const std::string ad = std::string(kContactSealTag) + kSlot;
  // Two header bytes, a 12-byte nonce, the ciphertext from offset 14 and a 16-byte tag. The opener
  // reads the nonce from the slot, so a random one serves here.
  Bytes sealed(14 + plaintext.size() + 16);
  sealed[0] = sealed[1] = 0x01;
  randombytes_buf(sealed.data() + 2, 12);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + 14, &written, plaintext.data(), plaintext.size(),
                                            as_bytes(ad).data(), ad.size(), nullptr, sealed.data() + 2, key.data());
  EXPECT_EQ(open_contact_slot(kGroupKey, me, kSlot, sealed), record);
}

TEST(ContactSlot, OpenSizeLadder) {
  const Bytes me = peer_of(keypair(3));
  // Produces a slot with a valid header by default and filler behind it. The size guards keep the
  // header writes inside a buffer of zero or one byte.
  auto slot_of = [](std::size_t size, std::uint8_t second = 0x01) {
    Bytes sealed(size, 0x33);
    if (size > 0) sealed[0] = 0x01;
    if (size > 1) sealed[1] = second;
    return sealed;
  };
  struct Case {
    const char* name;
    Bytes sealed;
    RecordError error;
  };
  // The limits are tested from both sides. 4,096 and 30 bytes are accepted as sizes and get as far
  // as the tag check, where the filler fails as Decrypt; 4,097 and 29 are turned away earlier with
  // their own codes. 30 is 2 + 12 + 16, a slot with an empty ciphertext.
  const Case cases[] = {
      {"4,097 bytes", slot_of(4'097), RecordError::TooLarge},
      {"4,096 bytes are read", slot_of(4'096), RecordError::Decrypt},
      {"one byte", slot_of(1), RecordError::BadFormat},
      {"01 02", slot_of(100, 0x02), RecordError::UnsupportedVersion},
      {"29 bytes", slot_of(29), RecordError::BadFormat},
      {"30 bytes are read", slot_of(30), RecordError::Decrypt},
  };
  for (const Case& c : cases) {
    const auto opened = open_contact_slot(kGroupKey, me, kSlot, c.sealed);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::core
