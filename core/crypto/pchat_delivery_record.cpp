/*
 * Builds the user's delivery record from the identity, the inbox and its encapsulation keys, and
 * signs it last, once every other field is set.
 */
#include "core/crypto/pchat_delivery_record.hpp"

#include "core/crypto/pchat_signing.hpp"
#include "core/records/pchat_rules.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/base64url.hpp"

namespace corvetail::core {

PchatResult<DeliveryRecordV1> build_delivery_record(const p2p::Keypair& identity, const InboxIdentity& inbox,
                                                    const InboxKemKeys& kem_keys, std::uint64_t ts) {
  // A record carries a single epoch for both the address and the key, so the two must agree: an
  // inbox of epoch 5 with keys of epoch 6 is refused.
  if (inbox.epoch != kem_keys.epoch) return tl::unexpected(RecordError::BadFormat);
  auto address = base64url_decode(inbox.address);
  if (!address || address->size() != kInboxAddrSize) return tl::unexpected(RecordError::BadFormat);
  const ByteView kem_pk = kem_keys.public_key();
  DeliveryRecordV1 record{.peer = p2p::peer_id_bytes_of_public_key(identity.public_key()),
                          .inbox_addr = std::move(*address),
                          .kem_pk = Bytes(kem_pk.begin(), kem_pk.end()),
                          .suite = kDeliverySuite,
                          .epoch = inbox.epoch,
                          .ts = ts,
                          .signature = {}};
  // Runs the record rules while the signature is still empty, then fills it in place.
  if (auto signed_record = sign_delivery_record(record, identity); !signed_record) {
    return tl::unexpected(signed_record.error());
  }
  return record;
}

}  // namespace corvetail::core
