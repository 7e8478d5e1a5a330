#pragma once
// The peers heard subscribing to each group's topic while the node runs. A SUBSCRIBE tells the
// node that its peer has joined that group, even when the node holds no such group yet: the one
// who joins last has heard its fellow members subscribe since it connected to them, and counts
// them although they may have left the topic meanwhile for another group or a private chat (a
// hash table that reaches nobody, as on a home network, would name none of them). A peer may
// repeat SUBSCRIBE in every RPC it sends: each pair is noted once, so that only news goes on
// to the member count. At most `kept` pairs are held, the oldest forgotten first, whatever a
// peer names. Used on the network task only.
//
//   if (subscribers.note(group_id, peer)) count_the_member(group_id, peer);
//   auto heard = subscribers.heard_on(group_id);
#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

class GroupTopicSubscribers {
 public:
  explicit GroupTopicSubscribers(std::size_t kept = 4096) : kept_(kept) {}

  /// True when `peer` had not been heard on the topic of `group_id` (or was forgotten since).
  bool note(const std::string& group_id, const p2p::PeerId& peer);
  /// The peers heard on the topic of `group_id` and not forgotten.
  std::vector<p2p::PeerId> heard_on(std::string_view group_id) const;

 private:
  std::size_t kept_;
  std::map<std::string, std::set<p2p::PeerId>, std::less<>> heard_;
  std::deque<std::pair<std::string, p2p::PeerId>> order_;  // oldest first
};

}  // namespace corvetail::app::swarm_task
