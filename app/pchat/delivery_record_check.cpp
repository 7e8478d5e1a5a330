#include "app/pchat/delivery_record_check.hpp"

#include <algorithm>
#include <limits>

#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/records/pchat_peer_id.hpp"
#include "core/records/pchat_rules.hpp"

namespace corvetail::app {
namespace {

using core::RecordError;

tl::unexpected<RecordError> failure(RecordError error) { return tl::unexpected(error); }

bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

}  // namespace

bool delivery_record_recent(std::int64_t now, std::uint64_t ts) {
  // A time past the signed range lies in the future, and so does one that overflows the
  // difference (only a clock far before 1970 does).
  if (ts > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return true;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, static_cast<std::int64_t>(ts), &age)) return true;
  return age <= kDeliveryRecordMaxAge;
}

core::PchatResult<void> validate_delivery_record(const core::DeliveryRecordV1& record, ByteView expected_peer,
                                                 std::optional<ByteView> expected_kem_hash) {
  if (auto key = core::record_peer_public_key(record.peer); !key) return failure(key.error());
  if (record.inbox_addr.size() != core::kInboxAddrSize || record.kem_pk.size() != core::kInboxKemPublicKeySize) {
    return failure(RecordError::BadFormat);
  }
  if (record.suite != core::kDeliverySuite) return failure(RecordError::UnsupportedVersion);
  // The epoch is unsigned in this record, so the rule against a negative epoch holds by type.
  if (!same_bytes(record.peer, expected_peer)) return failure(RecordError::BadSignature);
  if (auto verified = core::verify_delivery_record(record); !verified) return verified;
  if (expected_kem_hash && !same_bytes(core::kem_hash(record.kem_pk), *expected_kem_hash)) {
    return failure(RecordError::BadSignature);
  }
  return {};
}

}  // namespace corvetail::app
