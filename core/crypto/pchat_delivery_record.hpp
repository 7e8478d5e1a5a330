#pragma once
// The user's own delivery record for one inbox epoch: whose inbox it is, where it lies and
// the X-Wing key that items for it are sealed to, signed by the identity.
#include <cstdint>

#include "core/crypto/pchat_subkeys.hpp"
#include "core/records/pchat_record_error.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

/// The signed record {peer, inbox address bytes, X-Wing public key, suite 1, epoch, ts}.
/// BadFormat when the inbox identity and the X-Wing keys belong to different epochs or the
/// address does not decode to 24 bytes; a rule or signing failure gives its own kind.
PchatResult<DeliveryRecordV1> build_delivery_record(const p2p::Keypair& identity, const InboxIdentity& inbox,
                                                    const InboxKemKeys& kem_keys, std::uint64_t ts);

}  // namespace corvetail::core
