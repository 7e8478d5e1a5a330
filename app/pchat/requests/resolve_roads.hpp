#pragma once
// The two network steps that resolving a request waits on without owning them: one pass of the
// private-chat outbox sender (it delivers the accept notice just queued) and the deletion of a
// request's inbox items on the delivery nodes. Each is awaited under its own time limit; what is
// still running then is dropped, and its work stays queued for the loops.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

struct RequestRoads {
  /// One outbox pass over the due rows.
  std::function<p2p::BoxFuture<void>()> outbox_pass;
  /// Deletes on the nodes the items named by these `node_items` texts of requests.
  std::function<p2p::BoxFuture<void>(std::vector<std::string> node_items)> delete_on_nodes;
};

/// The running program's roads: one `send_due_outbox` pass, and `delete_items_on_nodes` over the
/// items the texts list, for at most 5 s.
RequestRoads live_request_roads(std::shared_ptr<PchatService> service);

/// True when `work` ended before `limit` ran out on `timers`; the work is dropped otherwise.
p2p::BoxFuture<bool> finished_within(p2p::BoxFuture<void> work, p2p::TimerSource& timers, p2p::Duration limit);

/// Runs both to their end in one task, side by side.
p2p::BoxFuture<void> side_by_side(p2p::BoxFuture<void> first, p2p::BoxFuture<bool> second);

}  // namespace corvetail::app::pchat
