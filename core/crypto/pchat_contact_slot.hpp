#pragma once
// Contact slots: a member's delivery record, sealed under a key that every holder of the
// group key can derive, so that members of a shared group find each other's inbox without a
// chat link.
//
// Layout: 0x01 (format), 0x01 (suite), 12-byte random nonce, ChaCha20-Poly1305 ciphertext of
// the encoded record with its 16-byte tag; at most 4,096 bytes. Key: HKDF-SHA256 (no salt) of
// the group key with the info "pchat/v1/contact-seal" and the member's peer bytes. Associated
// data: "pchat/v1/contact-seal" and the slot address text exactly as in the slot's path (its
// characters, not the bytes they encode), so a slot copied to another address no longer opens.
#include <string_view>

#include "core/crypto/secret_bytes.hpp"
#include "core/records/pchat_record_error.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::string_view kContactSealTag = "pchat/v1/contact-seal";
inline constexpr std::size_t kSealedContactSlotMaxBytes = 4'096;

/// HKDF-SHA256 without salt over the 32-byte `key`, info = "pchat/v1/contact-seal" ‖ context.
SecretBytes<32> contact_seal_key(std::span<const std::uint8_t, 32> key, ByteView context);

/// Seals the user's own record for one slot. Checks in this order: the address text must
/// decode (URL-safe base64, no padding) to 24 bytes (BadFormat); the record must pass its rules
/// (their own kinds); its peer must be `own_peer` (BadSignature) and its signature must hold;
/// its encoding must stay under 4,067 bytes (TooLarge). Every call draws a fresh nonce.
PchatResult<Bytes> seal_contact_slot(std::span<const std::uint8_t, 32> group_key, ByteView own_peer,
                                     std::string_view slot_address, const DeliveryRecordV1& record);

/// Opens a member's slot. Checks in this order: 4,097 bytes or more TooLarge; 1 byte or less
/// BadFormat; first bytes other than 01 01 UnsupportedVersion; under 30 bytes BadFormat; a
/// failed opening Decrypt; then the record's decoding and rules (their own kinds), a peer other
/// than `member_peer` or a bad signature BadSignature.
PchatResult<DeliveryRecordV1> open_contact_slot(std::span<const std::uint8_t, 32> group_key, ByteView member_peer,
                                                std::string_view slot_address, ByteView sealed);

}  // namespace corvetail::core
