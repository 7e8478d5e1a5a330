#pragma once
// How a failing test shows a signed leave: whose, and when, rather than its bytes.
#include <ostream>

#include "core/records/moderation.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

inline void PrintTo(const DeleteGroupSignal& leave, std::ostream* out) {
  auto leaver = p2p::PeerId::from_bytes(leave.creator_peer_id);
  *out << "leave of " << (leaver ? leaver->to_base58() : "?") << " from " << leave.group_id << " at " << leave.timestamp;
}

}  // namespace corvetail::core
