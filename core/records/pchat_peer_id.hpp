#pragma once
// The peer ids that private-chat records carry: only the identity multihash of an Ed25519
// key whose point is not of small order, so every such id names exactly one usable key.
#include "core/records/pchat_record_error.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/public_key.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kRecordPeerIdSize = 38;

/// The PeerId of 38 bytes that pass every rule above; BadFormat otherwise.
PchatResult<p2p::PeerId> parse_ed25519_peer_id(ByteView bytes);

/// The same checks, handing back the key the id embeds (for signature checks).
PchatResult<p2p::PublicKey> record_peer_public_key(ByteView bytes);

}  // namespace corvetail::core
