/*
 * Seals a signed delivery record under a key derived from its inbox address and the hash of its
 * encapsulation key, and opens it for a caller who supplies both. Sealing checks the record first
 * and takes the two values from it; opening decrypts with the caller's values, then checks the
 * record and compares it with them. Key derivation, associated data and layout are shared by both
 * directions and must change together.
 */
#include "core/crypto/pchat_delivery_seal.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/crypto/hkdf.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/records/pchat_rules.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::uint8_t kFormatVersion = 0x01;
constexpr std::uint8_t kDeliverySealSuite = 0x01;
constexpr std::size_t kHeaderSize = 2;
constexpr std::size_t kDeliveryNonceSize = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kDeliveryTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kDeliveryCiphertextOffset = kHeaderSize + kDeliveryNonceSize;

static_assert(kDeliveryNonceSize == 12 && kDeliveryTagSize == 16);

// The sealing key, wiped when it goes out of scope on every path.
class SealKey {
 public:
  // The tag is the HKDF salt, the hash the input key and the address the info. Test ok() before
  // using data(), because a failed derivation leaves no usable key.
  SealKey(ByteView hash, ByteView inbox_addr)
      : ok_(hkdf_sha256(as_bytes(kDeliverySealTag), hash, inbox_addr, key_)) {}
  ~SealKey() { sodium_memzero(key_.data(), key_.size()); }
  SealKey(const SealKey&) = delete;
  SealKey& operator=(const SealKey&) = delete;

  bool ok() const { return ok_; }
  const std::uint8_t* data() const { return key_.data(); }

 private:
  // Must stay declared before ok_: members are initialised in declaration order, so the zero fill
  // comes first and the HKDF call in ok_'s initialiser then writes the key. Swapped, the zero fill
  // would erase the derived key.
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_KEYBYTES> key_{};
  bool ok_;
};

Bytes associated_data(ByteView inbox_addr) {
  Bytes data = to_bytes(kDeliverySealTag);
  append(data, inbox_addr);
  return data;
}

}  // namespace

Sha256Digest kem_hash(ByteView kem_pk) { return sha256(kem_pk); }

PchatResult<Bytes> seal_delivery_record(const DeliveryRecordV1& record) {
  if (auto valid = check_delivery_record(record).and_then([&] { return verify_delivery_record(record); }); !valid) {
    return tl::unexpected(valid.error());
  }
  ensure_sodium();
  // The digest is a temporary that lives until the end of this statement. That is long enough, as
  // SealKey reads its views only in the constructor and keeps none of them.
  const SealKey key(kem_hash(record.kem_pk), record.inbox_addr);
  if (!key.ok()) return tl::unexpected(RecordError::TooLarge);
  const Bytes plaintext = encode_delivery_record(record);
  const Bytes ad = associated_data(record.inbox_addr);

  Bytes sealed(kDeliveryCiphertextOffset + plaintext.size() + kDeliveryTagSize);
  sealed[0] = kFormatVersion;
  sealed[1] = kDeliverySealSuite;
  randombytes_buf(sealed.data() + kHeaderSize, kDeliveryNonceSize);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + kDeliveryCiphertextOffset, &written, plaintext.data(),
                                                plaintext.size(), ad.data(), ad.size(), nullptr,
                                                sealed.data() + kHeaderSize, key.data()) != 0) {
    return tl::unexpected(RecordError::TooLarge);
  }
  // Framing adds 30 bytes, so an encoding of 4,066 bytes passes and one of 4,067 is refused,
  // matching the limit open_delivery_record applies.
  if (sealed.size() > kSealedDeliveryMaxBytes) return tl::unexpected(RecordError::TooLarge);
  return sealed;
}

PchatResult<DeliveryRecordV1> open_delivery_record(ByteView sealed, ByteView inbox_addr, ByteView expected_kem_hash) {
  if (sealed.size() > kSealedDeliveryMaxBytes) return tl::unexpected(RecordError::TooLarge);
  if (sealed.size() < kHeaderSize) return tl::unexpected(RecordError::BadFormat);
  if (sealed[0] != kFormatVersion || sealed[1] != kDeliverySealSuite) return tl::unexpected(RecordError::UnsupportedVersion);
  // Keeps the subtraction of the tag size below from wrapping; 30 bytes is the shortest input that
  // reaches decryption.
  if (sealed.size() < kDeliveryCiphertextOffset + kDeliveryTagSize) return tl::unexpected(RecordError::BadFormat);

  ensure_sodium();
  const SealKey key(expected_kem_hash, inbox_addr);
  if (!key.ok()) return tl::unexpected(RecordError::Decrypt);
  const Bytes ad = associated_data(inbox_addr);
  const ByteView ciphertext = sealed.subspan(kDeliveryCiphertextOffset);
  Bytes plaintext(ciphertext.size() - kDeliveryTagSize);
  unsigned long long read = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &read, nullptr, ciphertext.data(), ciphertext.size(),
                                                ad.data(), ad.size(), sealed.data() + kHeaderSize, key.data()) != 0) {
    return tl::unexpected(RecordError::Decrypt);
  }

  auto record = decode_delivery_record(plaintext);
  if (!record) return record;
  if (auto valid = check_delivery_record(*record).and_then([&] { return verify_delivery_record(*record); }); !valid) {
    return tl::unexpected(valid.error());
  }
  const Sha256Digest hash = kem_hash(record->kem_pk);
  // Decryption only shows that the sealer knew the address and hash, and the signature only who
  // signed. This comparison ties the signed contents to the inbox and key asked for. The record's
  // peer is not compared, as no expected peer is passed in.
  if (!std::ranges::equal(record->inbox_addr, inbox_addr) || !std::ranges::equal(hash, expected_kem_hash)) {
    return tl::unexpected(RecordError::BadSignature);
  }
  return record;
}

}  // namespace corvetail::core
