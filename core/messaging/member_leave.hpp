#pragma once
// A member who leaves a group says so on the group's topic before it leaves the topic: a
// `GossipEnvelope` of type `member_left`, with no payload, its own peer id as `sender_peer_id`
// and its time. Leaving the topic alone says nothing (a member who opens another group leaves
// the topic too), and a member who only went offline stays a member; the word is what lets the
// others stop counting the person at once. Who leaves is the gossip message's source, which its
// signature proves, so nobody can say it for another. A leave is taken only near the time it was
// said: a copy played again later (after the person came back, say) changes nothing.
#include <cstdint>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// How far from the local clock a leave's time may be.
inline constexpr std::int64_t kLeaveClockSkew = 300;

/// The envelope of the node's own leave, said at `now` (Unix seconds).
Bytes member_left_envelope(ByteView own_peer_id, std::int64_t now);

/// Whether a leave said at `said_at` is taken at `now`.
bool leave_is_current(std::int64_t said_at, std::int64_t now);

}  // namespace corvetail::core
