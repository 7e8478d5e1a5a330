#pragma once
// Messages that peers promised by advertising them (we asked with IWANT), and
// until when. Promises left unkept are handed to the peer score each heartbeat.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/gossipsub/clock.hpp"
#include "p2p/protocols/gossipsub/reject_reason.hpp"
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {

class GossipPromises {
 public:
  explicit GossipPromises(NowFn now = steady_now) : now_(std::move(now)) {}

  /// A repeated promise keeps its first expiry.
  void add_promise(const PeerId& peer, const std::vector<MessageId>& ids, Instant expiry);
  /// The message arrived: every peer's promise for it is kept.
  void message_delivered(const MessageId& id);
  /// Settles the promises, unless the reason could have been forged to clear them.
  void message_rejected(const MessageId& id, const RejectReason& reason);
  /// Peers with the number of their promises that have expired; those are forgotten.
  std::unordered_map<PeerId, std::uint64_t> take_broken_promises();

 private:
  std::unordered_map<MessageId, std::unordered_map<PeerId, Instant>> promises_;
  NowFn now_;
};

}  // namespace corvetail::p2p::gossipsub
