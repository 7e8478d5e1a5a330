#pragma once
// The check a chat request from a link relies on before it trusts a peer's delivery record
// (its inbox address and inbox key).
#include <optional>

#include "core/records/pchat_record_error.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// The oldest a delivery record found on the nodes (behind a link or in a contact slot) may be.
inline constexpr std::int64_t kDeliveryRecordMaxAge = 10'368'000;

/// Whether a record signed at `ts` is at most `kDeliveryRecordMaxAge` old at `now`; a time in
/// the future passes, and the difference saturates instead of wrapping.
bool delivery_record_recent(std::int64_t now, std::uint64_t ts);

/// Valid, or the first failure in this order: a peer that is no Ed25519 peer id (BadFormat);
/// an inbox address other than 24 bytes or a KEM key other than 1216 bytes (BadFormat); a
/// suite other than 1 (UnsupportedVersion); a peer other than `expected_peer`, byte for byte
/// (BadSignature); a signature that does not verify (its own failure); and, when
/// `expected_kem_hash` is given, a KEM key whose SHA-256 differs from it (BadSignature).
core::PchatResult<void> validate_delivery_record(const core::DeliveryRecordV1& record, ByteView expected_peer,
                                                 std::optional<ByteView> expected_kem_hash);

}  // namespace corvetail::app
