/*
 * Builds a signed leave, wraps it as an envelope's payload, and on the receiving side unpacks and
 * checks it, with two time windows judging its age.
 */
#include "core/messaging/member_leave.hpp"

#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"

namespace corvetail::core {

DeleteGroupSignal signed_member_leave(const p2p::Keypair& account, std::string group_id, std::int64_t now) {
  DeleteGroupSignal leave;
  leave.group_id = std::move(group_id);
  leave.timestamp = now;
  // Signed last, because the signature covers the group id and time set above.
  sign_member_leave(leave, account);
  return leave;
}

Bytes member_left_envelope(ByteView sender, std::int64_t said_at, ByteView signed_leave) {
  return encode_gossip_envelope(GossipEnvelope{
      .envelope_type = envelope_type::member_left,
      .payload = Bytes(signed_leave.begin(), signed_leave.end()),
      .sender_peer_id = Bytes(sender.begin(), sender.end()),
      .timestamp = said_at,
  });
}

std::optional<DeleteGroupSignal> signed_leave_of(ByteView payload, std::string_view group_id) {
  if (payload.empty()) return std::nullopt;
  auto leave = decode_delete_group_signal(payload);
  // A validly signed leave of another group is refused too.
  if (!leave || leave->group_id != group_id || !verify_member_leave(*leave)) return std::nullopt;
  return std::move(*leave);
}

bool leave_is_current(std::int64_t said_at, std::int64_t now) {
  // Both ends count: at now 1000, times 700 to 1300 are taken.
  return said_at >= now - kLeaveClockSkew && said_at <= now + kLeaveClockSkew;
}

bool leave_passes_on(std::int64_t left_at, std::int64_t now) {
  // The window is lopsided: 2,592,000 seconds back, 300 ahead.
  return left_at >= now - kLeavePassedOnSeconds && left_at <= now + kLeaveClockSkew;
}

}  // namespace corvetail::core
