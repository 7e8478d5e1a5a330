#pragma once
// MeshEntryAsks: the peers that enter this node's gossip mesh on the open group's topic, and the
// history ask each entry earns. A peer forwards the topic's messages to the peers of its own mesh
// as they come, and gossips their ids only to the others. So what a mesh peer took in the moment
// before it learnt of the link reaches this node neither way: when it took it, this node was not
// in its mesh; at its next heartbeat, it is. This node's GRAFT leaves at its own next heartbeat
// (core/node/gossip_heartbeat.hpp), up to one after it joined a topic, and a message written in
// that second goes to the members' programs, which pass it to this node no more: a member who
// opens a group and sees the texts written at that moment nowhere, whatever she waits.
//
// So a member or an own device found in the mesh of the open group's topic is asked once, when it
// has been there for `kSettle` (its link known to it, and what it took before stored), for the
// rows from a little before it was found there on (core::LiveRecheck::kWatermarkLag, the margin
// the writers' clocks get): a page of the last minutes, most of it held already. The mesh is read
// where it changes for this node (`look` after the node's own subscription) and at every
// maintenance tick, which finds the links that gossip's heartbeats make and drop. A peer that
// leaves the mesh before its ask is not asked; one that enters it again is asked again. Opening
// another group starts afresh: its mesh is new to the screen. A peer not shown a member yet at
// `kSettle` is not asked then, and is looked at again at every look of its stay: a member whose
// proof lands later (its first request, its answer) is asked once it has, still from the second
// it was found. The store is read for nothing: member_history.hpp's book in memory says who is a
// member.
//
//   MeshEntryAsks asks(context, open_group, [&](const std::string& topic) { return gossip.mesh_peers(topic); });
//   asks.look(timers->now());   // after a subscription, and at every maintenance tick
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/node/gossip_heartbeat.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

class MeshEntryAsks {
 public:
  /// The peers of this node's mesh of a topic.
  using MeshOf = std::function<std::vector<p2p::PeerId>(const std::string& topic)>;

  /// How long a peer is in the mesh before it is asked: one heartbeat for this node's GRAFT to
  /// leave, one for the peer to store what it took before the GRAFT came.
  static constexpr p2p::Duration kSettle = 2 * core::kGossipHeartbeatPeriod;

  /// `open_group` says which group is open, if any.
  MeshEntryAsks(std::shared_ptr<const SwarmTaskContext> context,
                std::function<std::optional<std::string>()> open_group, MeshOf mesh_of);

  /// Notes who entered and left the open group's mesh since the last look, and asks each member
  /// or own device that has been in it for `kSettle` and was not asked for this stay, one shown
  /// a member only since among them.
  void look(p2p::Instant now);

 private:
  struct Stay {
    p2p::Instant since;
    /// The wall clock's second when the peer was found in the mesh.
    std::int64_t since_second = 0;
    /// Asked for this stay: set only once it was asked, a member by then.
    bool asked = false;
  };

  std::shared_ptr<const SwarmTaskContext> context_;
  std::function<std::optional<std::string>()> open_group_;
  MeshOf mesh_of_;
  std::optional<std::string> group_;
  std::map<p2p::PeerId, Stay> stays_;
};

}  // namespace corvetail::app::swarm_task
