/*
 * Seals a member's signed delivery record for one slot address and opens it again. Both directions
 * derive the key from the group key and the member's peer bytes, bind the slot address as
 * associated data, and run the same record checks: before encrypting when sealing, after decoding
 * when opening. The two must stay in step, since a change to the key, the associated data or the
 * offsets on one side makes the other fail.
 */
#include "core/crypto/pchat_contact_slot.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "core/crypto/hkdf.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/records/pchat_rules.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::uint8_t kSlotFormatVersion = 0x01;
constexpr std::uint8_t kSlotSuite = 0x01;
constexpr std::size_t kSlotNonceOffset = 2;
constexpr std::size_t kSlotNonceSize = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kSlotCiphertextOffset = kSlotNonceOffset + kSlotNonceSize;
constexpr std::size_t kSlotTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
// The largest encoding that still fits: 4,096 - 14 (header and nonce) - 16 (tag) = 4,066.
constexpr std::size_t kRecordMaxBytes = kSealedContactSlotMaxBytes - kSlotCiphertextOffset - kSlotTagSize;  // 4,066

Bytes slot_associated_data(std::string_view slot_address) {
  Bytes data = to_bytes(kContactSealTag);
  append(data, as_bytes(slot_address));
  return data;
}

// The record's rules, its owner and its signature, in that order.
PchatResult<void> check_owned_record(const DeliveryRecordV1& record, ByteView owner) {
  // and_then stops at the first failure, so that error is the one returned. The owner comparison
  // is needed besides the signature, which only proves that record.peer signed: any holder of the
  // group key could seal another peer's validly signed record here.
  return check_delivery_record(record)
      .and_then([&]() -> PchatResult<void> {
        if (!std::ranges::equal(record.peer, owner)) return tl::unexpected(RecordError::BadSignature);
        return {};
      })
      .and_then([&] { return verify_delivery_record(record); });
}

}  // namespace

// There is no error result, so a refusal by HKDF ends the process. The info is the 21 tag bytes
// plus the context, 59 bytes for a 38-byte peer id.
SecretBytes<32> contact_seal_key(std::span<const std::uint8_t, 32> key, ByteView context) {
  Bytes info = to_bytes(kContactSealTag);
  append(info, context);
  SecretBytes<32> out;
  // HKDF refuses only an info over 1,024 bytes; peer ids are 38.
  if (!hkdf_sha256({}, key, info, out.span())) std::abort();
  return out;
}

PchatResult<Bytes> seal_contact_slot(std::span<const std::uint8_t, 32> group_key, ByteView own_peer,
                                     std::string_view slot_address, const DeliveryRecordV1& record) {
  // Decoded only to check its length; the associated data takes the address text itself.
  // open_contact_slot does no such check, so a wrong address there shows up as Decrypt.
  const auto address = base64url_decode(slot_address);
  if (!address || address->size() != kInboxAddrSize) return tl::unexpected(RecordError::BadFormat);
  if (auto owned = check_owned_record(record, own_peer); !owned) return tl::unexpected(owned.error());
  const Bytes plaintext = encode_delivery_record(record);
  if (plaintext.size() > kRecordMaxBytes) return tl::unexpected(RecordError::TooLarge);

  ensure_sodium();
  const SecretBytes<32> key = contact_seal_key(group_key, own_peer);
  const Bytes ad = slot_associated_data(slot_address);
  Bytes sealed(kSlotCiphertextOffset + plaintext.size() + kSlotTagSize);
  sealed[0] = kSlotFormatVersion;
  sealed[1] = kSlotSuite;
  randombytes_buf(sealed.data() + kSlotNonceOffset, kSlotNonceSize);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + kSlotCiphertextOffset, &written, plaintext.data(),
                                                plaintext.size(), ad.data(), ad.size(), nullptr,
                                                sealed.data() + kSlotNonceOffset, key.data()) != 0) {
    return tl::unexpected(RecordError::TooLarge);
  }
  return sealed;
}

PchatResult<DeliveryRecordV1> open_contact_slot(std::span<const std::uint8_t, 32> group_key, ByteView member_peer,
                                                std::string_view slot_address, ByteView sealed) {
  if (sealed.size() > kSealedContactSlotMaxBytes) return tl::unexpected(RecordError::TooLarge);
  if (sealed.size() <= 1) return tl::unexpected(RecordError::BadFormat);
  // Tested before the full minimum length, so 2 bytes with another header give UnsupportedVersion,
  // while 2 to 29 bytes starting 01 01 give BadFormat. The check above makes reading sealed[1]
  // valid.
  if (sealed[0] != kSlotFormatVersion || sealed[1] != kSlotSuite) return tl::unexpected(RecordError::UnsupportedVersion);
  if (sealed.size() < kSlotCiphertextOffset + kSlotTagSize) return tl::unexpected(RecordError::BadFormat);

  ensure_sodium();
  const SecretBytes<32> key = contact_seal_key(group_key, member_peer);
  const Bytes ad = slot_associated_data(slot_address);
  const ByteView ciphertext = sealed.subspan(kSlotCiphertextOffset);
  // Cannot wrap below zero, because at least 30 bytes were required above; exactly 30 leaves an
  // empty plaintext for the decoder to judge.
  Bytes plaintext(ciphertext.size() - kSlotTagSize);
  unsigned long long read = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &read, nullptr, ciphertext.data(), ciphertext.size(),
                                                ad.data(), ad.size(), sealed.data() + kSlotNonceOffset, key.data()) != 0) {
    return tl::unexpected(RecordError::Decrypt);
  }
  auto record = decode_delivery_record(plaintext);
  if (!record) return record;
  if (auto owned = check_owned_record(*record, member_peer); !owned) return tl::unexpected(owned.error());
  return record;
}

}  // namespace corvetail::core
