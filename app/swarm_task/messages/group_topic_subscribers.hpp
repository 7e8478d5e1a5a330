#pragma once
// The peers heard subscribing to each group's topic while the node runs. A SUBSCRIBE tells the
// node that its peer has joined that group, even when the node holds no such group yet: the one
// who joins last has heard its fellow members subscribe since it connected to them, and counts
// them although they may have left the topic meanwhile for another group or a private chat (a
// hash table that reaches nobody, as on a home network, would name none of them). A peer may
// repeat SUBSCRIBE in every RPC it sends: each pair is news to the member count once, and an
// arrival (which makes the node ask the peer for history and plan a catch-up) at most once a
// minute, so a peer that restarts is asked again while one that repeats itself costs nothing.
//
// What a peer names is bounded. Each pair has a standing the caller gives when it is heard:
// a group this node does not hold, a group it holds, or a group whose member the peer is by this
// node's proof; a repeat that comes with another standing moves the pair there. Each peer keeps
// at most `kept_per_peer` pairs, giving up its own of the lowest standing first, oldest first.
// When all of them together reach `kept`, pairs of the lowest standing any peer holds give way:
// those of the peer that holds the most of that standing, its oldest first (among equals, the
// peer whose oldest pair of it is the oldest). Fresh peer ids naming made-up groups, however
// many, thus push out one another and never a pair of a group this node holds, and pairs of
// proven members go last of all. Each note costs a few ordered-map steps, whatever the number
// of peers. Used on the network task only.
//
//   auto heard = subscribers.note(group_id, peer, now_seconds, PairStanding::Held);
//   if (heard.first) count_the_member(group_id, peer);
//   if (heard.arrival) ask_the_member(group_id, peer);
//   auto members = subscribers.heard_on(group_id);
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// Lowest first: the order in which pairs give way.
enum class PairStanding : std::uint8_t { Elsewhere = 0, Held = 1, Member = 2 };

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
  Heard note(const std::string& group_id, const p2p::PeerId& peer, std::int64_t now,
             PairStanding standing = PairStanding::Held);
  /// The peer said it left the group: its pair goes, and its next SUBSCRIBE there is first again.
  void left(std::string_view group_id, const p2p::PeerId& peer);
  /// The peers heard on the topic of `group_id` and not forgotten.
  std::vector<p2p::PeerId> heard_on(std::string_view group_id) const;

 private:
  static constexpr std::size_t kStandings = 3;
  struct Pair {
    std::int64_t last_arrival = 0;
    std::uint64_t order = 0;
    PairStanding standing = PairStanding::Held;
  };
  struct PeerPairs {
    std::array<std::map<std::uint64_t, std::string>, kStandings> by_standing;  // order heard → group
    std::size_t total = 0;
  };
  /// (pairs of the standing, negated so that the most come first; its oldest; the peer)
  using Rank = std::tuple<std::int64_t, std::uint64_t, p2p::PeerId>;

  void add(const std::string& group_id, const p2p::PeerId& peer, Pair& pair);
  /// Takes the pair out of its peer's lists and ranks, leaving `heard_` as it is.
  void unlist(const p2p::PeerId& peer, const Pair& pair);
  void forget(const p2p::PeerId& peer, PairStanding standing);
  using HeardPairs = std::map<std::string, std::map<p2p::PeerId, Pair>, std::less<>>;
  /// Drops the peer's pair of that group from everything.
  void drop(HeardPairs::iterator group, std::map<p2p::PeerId, Pair>::iterator at);
  void unrank(const p2p::PeerId& peer, const PeerPairs& pairs, std::size_t standing);
  void rank(const p2p::PeerId& peer, const PeerPairs& pairs, std::size_t standing);

  std::size_t kept_;
  std::size_t kept_per_peer_;
  std::size_t held_ = 0;
  std::uint64_t next_order_ = 0;
  HeardPairs heard_;
  std::map<p2p::PeerId, PeerPairs> by_peer_;
  std::array<std::set<Rank>, kStandings> ranks_;
};

}  // namespace corvetail::app::swarm_task
