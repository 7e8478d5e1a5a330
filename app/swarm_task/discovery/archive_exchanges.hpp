#pragma once
// Three request-response protocols in which this node only asks, or which are retired, handled
// on the network task: the replica query (how an archive node holds a group; the asking
// command waits for each peer's answer), the directory sync (retired: an asker gets the empty
// directory) and the pin request (asking Nerve nodes to keep content at risk: every inbound
// one is refused, answers are only logged). An inbound replica query gets no answer.
//
//   exchanges.send_replica_queries(std::move(asked), behaviour.repl_query());
//   exchanges.handle_replica_event(event);
//   send_smart_pins(pins, behaviour.pin_request(), *nerve_peers, connected);
#include <cstdint>
#include <map>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/swarm_task/connections/peer_state.hpp"
#include "core/node/node_behaviour.hpp"

namespace corvetail::app::swarm_task {

class ReplicaQueries {
 public:
  /// One query per peer (connected or not); the command gets one answer receiver per peer, in
  /// the order of its peers.
  void send(command::ReplQuery asked, core::ReplQueryBehaviour& member);
  /// Hands a response to its waiting receiver; a failed query closes it (with a warning).
  void handle_event(core::ReplQueryEvent& event);
  std::size_t pending() const { return pending_.size(); }

 private:
  std::map<std::uint64_t, p2p::OneshotSender<Result<core::ReplQueryResponse>>> pending_;
};

/// Answers every asker with the empty directory; the rest is logged at most.
void handle_dir_sync_event(core::DirSyncEvent& event, core::DirSyncBehaviour& member);

/// Refuses every inbound request ("Rejected"); logs answers and failures.
void handle_pin_request_event(core::PinRequestEvent& event, core::PinRequestBehaviour& member);

/// One pin request per content id to every Nerve node connected now (in the order of
/// `connected`); nothing when the Nerve set is busy (the health report sends again). The
/// number of requests sent.
std::size_t send_smart_pins(const command::SmartPin& asked, core::PinRequestBehaviour& member,
                            const SharedPeerSet& nerve_peers, const std::vector<p2p::PeerId>& connected);

}  // namespace corvetail::app::swarm_task
