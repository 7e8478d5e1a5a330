#pragma once
// Gathers the Nerve nodes' replica answers for one group under one shared deadline: the
// receivers are taken in order, each waited for with the time left; once the deadline has
// passed the rest are dropped unread, even answers that already arrived, so the command ends
// at most the deadline after the receivers came whatever the number of nodes asked.
#include <cstdint>
#include <string>
#include <vector>

#include "core/node/repl_query_codec.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

using ReplicaReceiver = p2p::OneshotReceiver<Result<core::ReplQueryResponse>>;

struct ReplicaTally {
  std::uint64_t responded = 0;
  /// Base58 ids of the nodes that hold the group, each once, in answer order.
  std::vector<std::string> nerves_with_group;
  std::uint64_t largest_replication = 0;
  bool syncing = false;

  /// The larger of the confirming nodes and the largest figure any of them reported.
  std::uint64_t replication() const;
};

inline constexpr p2p::Duration kReplicaWindow = std::chrono::seconds(10);

/// `peers[i]` is the node that answers on `receivers[i]`; the window starts at the first poll.
p2p::BoxFuture<ReplicaTally> tally_replica_answers(std::vector<p2p::PeerId> peers,
                                                   std::vector<ReplicaReceiver> receivers,
                                                   std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::app
