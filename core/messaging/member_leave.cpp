#include "core/messaging/member_leave.hpp"

#include "core/records/gossip_envelope.hpp"

namespace corvetail::core {

Bytes member_left_envelope(ByteView own_peer_id, std::int64_t now) {
  return encode_gossip_envelope(GossipEnvelope{
      .envelope_type = envelope_type::member_left,
      .payload = {},
      .sender_peer_id = Bytes(own_peer_id.begin(), own_peer_id.end()),
      .timestamp = now,
  });
}

bool leave_is_current(std::int64_t said_at, std::int64_t now) {
  return said_at >= now - kLeaveClockSkew && said_at <= now + kLeaveClockSkew;
}

}  // namespace corvetail::core
