/*
 * Tests the seal that lets holders of an inbox address and a KEM key hash read a delivery record.
 * Key and associated data both depend on the address, and the key also on the hash, so either one
 * being wrong fails decryption. Sealing refuses records that are malformed or not validly signed.
 * To see how the opener treats such contents, a sealer written here with OpenSSL and libsodium
 * wraps arbitrary plaintext, and the opener must then reject it after decryption.
 */
#include "core/crypto/pchat_delivery_seal.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <array>

#include "../records/pchat_samples.hpp"
#include "core/crypto/pchat_signing.hpp"

namespace corvetail::core {
namespace {

using namespace pchat_samples;

// Returns a newly signed copy, so a test can alter a field afterwards and have a record whose
// signature no longer fits.
DeliveryRecordV1 signed_delivery() {
  DeliveryRecordV1 d = delivery();
  EXPECT_TRUE(sign_delivery_record(d, keypair(3)));
  return d;
}

Bytes hash_of(const DeliveryRecordV1& d) {
  const Sha256Digest hash = kem_hash(d.kem_pk);
  return Bytes(hash.begin(), hash.end());
}

// The sealed layout written out step by step with OpenSSL's HKDF and libsodium's AEAD, so the
// opener is checked against an independent sealer and can be handed any plaintext.
Bytes hand_seal(ByteView plaintext, ByteView hash, ByteView inbox_addr) {
  // The tag is used twice: as the HKDF salt and as the start of the associated data.
  const std::string_view tag = "pchat/v1/delivery-seal";
  std::array<std::uint8_t, 32> key{};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  // Goes in as the capacity of the key buffer and comes out as the number of bytes written.
  std::size_t key_length = key.size();
  // The chain stops at the first call that fails, so a null context is never passed on. The KEM
  // hash is the input key and the inbox address is the info.
  EXPECT_TRUE(ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(tag.data()), tag.size()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, hash.data(), hash.size()) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, inbox_addr.data(), inbox_addr.size()) > 0 &&
              EVP_PKEY_derive(ctx, key.data(), &key_length) > 0);
  EVP_PKEY_CTX_free(ctx);

  // The raw address bytes follow the tag here, not their base64url text.
  Bytes ad = to_bytes(tag);
  append(ad, inbox_addr);
  Bytes sealed = {0x01, 0x01};
  // Growing the buffer keeps the two header bytes and makes room for nonce, ciphertext and tag.
  sealed.resize(14 + plaintext.size() + 16);
  randombytes_buf(sealed.data() + 2, 12);
  // libsodium accepts null for the written length, which is known in advance as the plaintext size
  // plus 16.
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + 14, nullptr, plaintext.data(), plaintext.size(), ad.data(),
                                            ad.size(), nullptr, sealed.data() + 2, key.data());
  return sealed;
}

TEST(PchatDeliverySeal, SealedRecordsOpenWithTheirInboxAndKeyHash) {
  const DeliveryRecordV1 d = signed_delivery();
  auto sealed = seal_delivery_record(d);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 2 + 12 + encode_delivery_record(d).size() + 16);
  EXPECT_EQ((*sealed)[0], 0x01);
  EXPECT_EQ((*sealed)[1], 0x01);
  EXPECT_NE(*seal_delivery_record(d), *sealed);  // a new nonce every time

  auto opened = open_delivery_record(*sealed, d.inbox_addr, hash_of(d));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, d);
}

TEST(PchatDeliverySeal, AnIndependentSealerAgreesOnKeyAndAssociatedData) {
  const DeliveryRecordV1 d = signed_delivery();
  auto opened = open_delivery_record(hand_seal(encode_delivery_record(d), hash_of(d), d.inbox_addr), d.inbox_addr,
                                     hash_of(d));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, d);
}

TEST(PchatDeliverySeal, OnlyValidSignedRecordsAreSealed) {
  EXPECT_EQ(seal_delivery_record(delivery()).error(), RecordError::BadSignature);
  DeliveryRecordV1 changed = signed_delivery();
  // The timestamp is covered by the signature, so moving it by one second is enough to invalidate
  // the record.
  changed.ts += 1;
  EXPECT_EQ(seal_delivery_record(changed).error(), RecordError::BadSignature);
  DeliveryRecordV1 short_key = signed_delivery();
  // This breaks the signature as well; BadFormat shows that the key length is judged first.
  short_key.kem_pk.pop_back();
  EXPECT_EQ(seal_delivery_record(short_key).error(), RecordError::BadFormat);
}

TEST(PchatDeliverySeal, OpeningFailsWithTheCodeOfTheFault) {
  const DeliveryRecordV1 d = signed_delivery();
  const Bytes sealed = *seal_delivery_record(d);
  const Bytes hash = hash_of(d);
  // Changes one byte in a copy, so the cases do not disturb each other or the valid original.
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes changed = sealed;
    changed[at] = value;
    return changed;
  };
  Bytes twenty_nine(29, 0x55);
  twenty_nine[0] = twenty_nine[1] = 0x01;
  // One byte over the limit with the header still valid, so size alone explains the refusal.
  Bytes too_long = sealed;
  too_long.resize(4'097, 0);

  // Offset 5 lies in the nonce (2 to 13), 40 in the ciphertext and the last byte in the tag.
  // Cutting one byte leaves enough length but shifts where the tag is read, hence Decrypt. The two
  // bytes 02 01 are far below the minimum of 30 and still give UnsupportedVersion, so the header
  // is judged before that minimum, while a lone byte has no complete header and is BadFormat.
  const struct {
    const char* name;
    Bytes sealed;
    Bytes inbox_addr;
    Bytes hash;
    RecordError expected;
  } cases[] = {
      {"another kem_hash", sealed, d.inbox_addr, Bytes(32, 0), RecordError::Decrypt},
      {"another inbox address", sealed, Bytes(24, 0), hash, RecordError::Decrypt},
      {"flipped nonce bit", with(5, sealed[5] ^ 0x01), d.inbox_addr, hash, RecordError::Decrypt},
      {"flipped ciphertext bit", with(40, sealed[40] ^ 0x20), d.inbox_addr, hash, RecordError::Decrypt},
      {"flipped tag bit", with(sealed.size() - 1, sealed.back() ^ 0x80), d.inbox_addr, hash, RecordError::Decrypt},
      {"truncated", Bytes(sealed.begin(), sealed.end() - 1), d.inbox_addr, hash, RecordError::Decrypt},
      {"format 0x02", with(0, 0x02), d.inbox_addr, hash, RecordError::UnsupportedVersion},
      {"suite 0x02", with(1, 0x02), d.inbox_addr, hash, RecordError::UnsupportedVersion},
      {"version before length", {0x02, 0x01}, d.inbox_addr, hash, RecordError::UnsupportedVersion},
      {"29 bytes", twenty_nine, d.inbox_addr, hash, RecordError::BadFormat},
      {"one byte", {0x01}, d.inbox_addr, hash, RecordError::BadFormat},
      {"empty", {}, d.inbox_addr, hash, RecordError::BadFormat},
      {"4,097 bytes", too_long, d.inbox_addr, hash, RecordError::TooLarge},
  };
  for (const auto& c : cases) {
    auto opened = open_delivery_record(c.sealed, c.inbox_addr, c.hash);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name;
  }
}

TEST(PchatDeliverySeal, TheRecordInsideMustBeValidSignedAndForThisInbox) {
  const DeliveryRecordV1 d = signed_delivery();
  const Bytes hash = hash_of(d);
  DeliveryRecordV1 unsigned_record = delivery();
  DeliveryRecordV1 other_inbox = delivery();
  // Validly signed, but for a different address than the one the seal is opened with. The opener
  // must compare the two, or a genuine record could be passed off under another inbox.
  other_inbox.inbox_addr = Bytes(24, 0x12);
  ASSERT_TRUE(sign_delivery_record(other_inbox, keypair(3)));
  DeliveryRecordV1 other_key = delivery();
  other_key.kem_pk = Bytes(1216, 0x13);
  ASSERT_TRUE(sign_delivery_record(other_key, keypair(3)));
  DeliveryRecordV1 suite_two = d;
  // The signature breaks too, and the expected code shows that the suite is checked before it.
  suite_two.suite = 2;

  const struct {
    const char* name;
    Bytes plaintext;
    RecordError expected;
  } cases[] = {
      {"unsigned", encode_delivery_record(unsigned_record), RecordError::BadSignature},
      {"another inbox address", encode_delivery_record(other_inbox), RecordError::BadSignature},
      {"another encapsulation key", encode_delivery_record(other_key), RecordError::BadSignature},
      {"suite 2", encode_delivery_record(suite_two), RecordError::UnsupportedVersion},
      {"not a record", {0x0A, 0x05}, RecordError::BadFormat},
  };
  for (const auto& c : cases) {
    // Each plaintext is sealed with the right key and address, so decryption succeeds and the
    // refusal comes from the checks on the record inside.
    auto opened = open_delivery_record(hand_seal(c.plaintext, hash, d.inbox_addr), d.inbox_addr, hash);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::core
