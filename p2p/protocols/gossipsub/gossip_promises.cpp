#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/gossip_promises.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p::gossipsub {

void GossipPromises::add_promise(const PeerId& peer, const std::vector<MessageId>& ids, Instant expiry) {
  for (const auto& id : ids) promises_[id].try_emplace(peer, expiry);
}

void GossipPromises::message_delivered(const MessageId& id) { promises_.erase(id); }

void GossipPromises::message_rejected(const MessageId& id, const RejectReason& reason) {
  // A bad signature or a claim of our own origin can be made up by anyone, so
  // such a copy must not release the peer that promised the real message.
  const bool forgeable = reason == RejectReason{ValidationError::InvalidSignature} ||
                         reason == RejectReason{RejectKind::SelfOrigin};
  if (!forgeable) promises_.erase(id);
}

std::unordered_map<PeerId, std::uint64_t> GossipPromises::take_broken_promises() {
  const Instant now = now_();
  std::unordered_map<PeerId, std::uint64_t> broken;
  for (auto id_it = promises_.begin(); id_it != promises_.end();) {
    auto& peers = id_it->second;
    for (auto it = peers.begin(); it != peers.end();) {
      if (it->second < now) {
        ++broken[it->first];
        spdlog::debug("[libp2p_gossipsub] [Penalty] The peer broke the promise to deliver message in time! peer={} "
                      "message={}",
                      it->first, id_it->first.to_string());
        it = peers.erase(it);
      } else {
        ++it;
      }
    }
    id_it = peers.empty() ? promises_.erase(id_it) : std::next(id_it);
  }
  return broken;
}

}  // namespace corvetail::p2p::gossipsub
