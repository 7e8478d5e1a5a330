#pragma once
// MemberReturns: when a peer that holds the open group's history (or the open private chat's)
// comes back to this node, so that the open group asks it at once for what this node missed
// while it was away, without waiting for the user to open the group again. A peer is back when a
// new connection to it opens (after a cut link the old one may linger for seconds beside the
// new one, or all of them closed), or when it subscribes to the open group's topic having left
// it, or lost every connection, since it last did; a subscription it only repeats is no return.
// The page it answers carries its count, and the count comparison pages whatever of the group
// this node lacks, holes included (full_pass_steps.hpp).
//
// One return makes one ask, however many connections and subscriptions it brings within
// `kOneReturn`. Only the open group's topic is followed, so what is kept is bounded by the peers
// on that topic. Used on the network task only.
//
// A return is asked only of a peer this node counts as a member of the group or as one of the
// account's own devices (`member`). Anyone who knows the group's id can subscribe to its topic,
// leave it and subscribe again every few seconds, or connect afresh: each ask costs a page of
// history and forgives the peer its refusals, and a standing below a member's (seen in the
// group, on its topic) is one such a peer gives itself. Nor does anyone else take a place here.
//
// A member who never wrote is no member to a node that joined after its last request there: it
// joins the topic as anybody may. Such a peer is asked instead to show its proof (an ask that
// carries this node's, whose answer has no rows and carries the peer's), once `kProofGap`, the
// `kStrangersKept` asked latest remembered; a flapping stranger so costs one small answer in ten
// minutes and is forgiven nothing. Once its proof checks it is a member (`proven`) and asked as
// one coming back.
//
//   if (returns.connected(open_group, peer, member, now)) ask(open_group, peer);
//   if (returns.subscribed(group_id, open_group, peer, member, now)) ask(group_id, peer);
//   if (returns.to_prove(group_id, open_group, peer, now)) ask_for_its_proof(group_id, peer);
//   if (returns.proven(group_id, open_group, peer, now)) ask(group_id, peer);
//   returns.unsubscribed(group_id, peer);   returns.gone(peer);   // its last connection closed
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

class MemberReturns {
 public:
  /// Longer than a return takes to bring its connections and its subscription.
  static constexpr p2p::Duration kOneReturn = std::chrono::seconds(5);
  static constexpr p2p::Duration kProofGap = std::chrono::minutes(10);
  static constexpr std::size_t kStrangersKept = 1024;

  /// A connection to `peer` opened while `open_group` is the open group: whether to ask it.
  bool connected(const std::string& open_group, const p2p::PeerId& peer, bool member, p2p::Instant now);
  /// `peer` subscribed to the topic of `group_id`: whether to ask it, the group being the open one.
  bool subscribed(const std::string& group_id, const std::string& open_group, const p2p::PeerId& peer, bool member,
                  p2p::Instant now);
  /// `peer`, no member here, subscribed to the topic of `group_id`: whether to ask it to show its
  /// proof, the group being the open one.
  bool to_prove(const std::string& group_id, const std::string& open_group, const p2p::PeerId& peer,
                p2p::Instant now);
  /// `peer` just showed itself a member of `group_id` by its proof: whether to ask it, the group
  /// being the open one.
  bool proven(const std::string& group_id, const std::string& open_group, const p2p::PeerId& peer, p2p::Instant now);
  void unsubscribed(const std::string& group_id, const p2p::PeerId& peer);
  /// The peer's last connection closed.
  void gone(const p2p::PeerId& peer);

 private:
  /// Starts following `open_group` when another group was open.
  void follow(const std::string& open_group);
  /// Whether this return is asked: the peer was not asked within `kOneReturn`.
  bool ask(const p2p::PeerId& peer, p2p::Instant now);

  std::string group_;
  std::set<p2p::PeerId> on_topic_;  // subscribed to the open group's topic since they last left it
  std::map<p2p::PeerId, p2p::Instant> asked_;
  std::map<p2p::PeerId, p2p::Instant> proof_asked_;  // the peers asked to show their proof, and when
};

}  // namespace corvetail::app::swarm_task
