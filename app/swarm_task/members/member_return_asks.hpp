#pragma once
// MemberReturnAsks: the open group's returns (member_returns.hpp) as the network task hears them,
// and what they make it do. A member of the open group (or private chat), or an own device, back
// on this node is forgiven at once what it left unanswered of the group (`forgive`: the history
// exchange's `member_back`) and asked for what the node missed while it was away
// (member_history.hpp: where from is read on the blocking pool, the request comes back as a
// command). A connection or a subscription is any peer's to make, under peer ids made up by the
// thousand: each costs the network task lookups in memory, never a read of the store, and only a
// member or an own device is asked. The Nerve nodes are asked apart, when they identify; the
// gossip handling asks a member arriving on the topic too, and the page already out goes once.
//
// Anyone else subscribing to the open group's topic, in a group with a key, is asked to show its
// proof now and then (member_returns.hpp): the page after now that a member met again is asked
// for (withdrawal_asks.hpp), whose request carries this node's proof and whose answer the
// peer's. A peer whose proof checks, there or anywhere else, is a member from then on (`proven`)
// and asked as one back.
//
//   MemberReturnAsks asks(context, open_group, [&](auto& group, auto& peer) { exchange.member_back(group, peer); });
//   asks.connected(peer, now);   asks.heard(gossip_event, now);
//   asks.proven(group_id, peer, now);   // the people book counted it by its proof
//   asks.gone(peer);   // its last connection closed
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/swarm_task/members/member_returns.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "p2p/protocols/gossipsub/event.hpp"

namespace corvetail::app::swarm_task {

class MemberReturnAsks {
 public:
  using Forgive = std::function<void(const std::string& group_id, const p2p::PeerId& peer)>;

  /// `open_group` says which group is open, if any.
  MemberReturnAsks(std::shared_ptr<const SwarmTaskContext> context,
                   std::function<std::optional<std::string>()> open_group, Forgive forgive);

  /// A connection to the peer opened.
  void connected(const p2p::PeerId& peer, p2p::Instant now);
  /// A gossip event: a subscription to the open group's topic, or one left.
  void heard(const p2p::gossipsub::Event& event, p2p::Instant now);
  /// The peer's proof made it a member of the group, which it was not before: whether it was
  /// asked, as one back to the open group.
  bool proven(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now);
  /// The peer's last connection closed.
  void gone(const p2p::PeerId& peer) { returns_.gone(peer); }

 private:
  void ask(const std::string& group_id, const p2p::PeerId& peer, std::string_view how);
  void ask_for_proof(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now);

  std::shared_ptr<const SwarmTaskContext> context_;
  std::function<std::optional<std::string>()> open_group_;
  Forgive forgive_;
  MemberReturns returns_;
};

}  // namespace corvetail::app::swarm_task
