#pragma once
// The peers heard subscribing to each group's topic while the node runs. A SUBSCRIBE tells the
// node that its peer has joined that group, even when the node holds no such group yet: the one
// who joins last has heard its fellow members subscribe since it connected to them, and counts
// them although they may have left the topic meanwhile for another group or a private chat (a
// hash table that reaches nobody, as on a home network, would name none of them). A peer may
// repeat SUBSCRIBE in every RPC it sends: each pair is news to the member count once, and an
// arrival (which makes the node ask the peer for history and plan a catch-up) at most once a
// minute, so a peer that restarts is asked again while one that repeats itself costs nothing.
// What a peer names is bounded per peer: each keeps at most `kept_per_peer` pairs, its own
// oldest forgotten first, and when all of them together reach `kept` the pairs of the peer that
// holds the most give way, its oldest first (among equals, the peer whose oldest pair is the
// oldest). A peer that names a thousand made-up topics thus pushes out its own pairs, never the
// few of a real member. Used on the network task only.
//
//   auto heard = subscribers.note(group_id, peer, now_seconds);
//   if (heard.first) count_the_member(group_id, peer);
//   if (heard.arrival) ask_the_member(group_id, peer);
//   auto members = subscribers.heard_on(group_id);
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

class GroupTopicSubscribers {
 public:
  /// A repeat within this many seconds of the pair's last arrival is no arrival.
  static constexpr std::int64_t kArrivalGap = 60;

  struct Heard {
    bool first = false;    // not heard before (or forgotten since)
    bool arrival = false;  // first, or the last arrival is `kArrivalGap` or more seconds old
  };

  /// A person in more groups than this is rare; a peer naming more is making them up.
  static constexpr std::size_t kKeptPerPeer = 256;

  explicit GroupTopicSubscribers(std::size_t kept = 4096, std::size_t kept_per_peer = kKeptPerPeer)
      : kept_(kept), kept_per_peer_(std::max<std::size_t>(kept_per_peer, 1)) {}

  /// Notes `peer` heard on the topic of `group_id` at `now` (Unix seconds).
  Heard note(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now);
  /// The peers heard on the topic of `group_id` and not forgotten.
  std::vector<p2p::PeerId> heard_on(std::string_view group_id) const;

 private:
  using Pairs = std::deque<std::pair<std::uint64_t, std::string>>;  // (order heard, group), oldest first
  void forget_oldest_of(std::map<p2p::PeerId, Pairs>::iterator peer);
  /// The peer whose pairs give way when all of them together are too many.
  std::map<p2p::PeerId, Pairs>::iterator most_named();

  std::size_t kept_;
  std::size_t kept_per_peer_;
  std::size_t held_ = 0;
  std::uint64_t next_order_ = 0;
  std::map<std::string, std::map<p2p::PeerId, std::int64_t>, std::less<>> heard_;  // last arrival
  std::map<p2p::PeerId, Pairs> by_peer_;
};

}  // namespace corvetail::app::swarm_task
