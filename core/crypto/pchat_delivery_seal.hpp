#pragma once
// Sealing of delivery records. A sealed record opens only for someone who knows both the
// inbox address and the hash of the inbox's encapsulation key (the holder of the user's chat
// link); the record inside then proves, by its signature, whose inbox it is.
//
// Layout: 0x01 (format), 0x01 (suite), 12-byte random nonce, ChaCha20-Poly1305 ciphertext of
// the signed record's encoding with its 16-byte tag; at most 4,096 bytes in all.
#include <string_view>

#include "core/crypto/sha256.hpp"
#include "core/records/pchat_record_error.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::string_view kDeliverySealTag = "pchat/v1/delivery-seal";
inline constexpr std::size_t kSealedDeliveryMaxBytes = 4'096;

/// SHA-256 of an inbox encapsulation public key; what a chat link carries as `kem_hash`.
Sha256Digest kem_hash(ByteView kem_pk);

/// Only a record that passes its rules and carries a valid signature is sealed. Every call
/// draws a new nonce, so two seals of one record differ.
PchatResult<Bytes> seal_delivery_record(const DeliveryRecordV1& record);

/// Opens, decodes, checks and verifies; the record must name the expected inbox and key
/// (BadSignature otherwise).
PchatResult<DeliveryRecordV1> open_delivery_record(ByteView sealed, ByteView inbox_addr, ByteView expected_kem_hash);

}  // namespace corvetail::core
