/*
 * Supplies the network steps of a request as callables and combines futures by polling them by
 * hand. live_request_roads makes the work, finished_within puts a limit on a piece of it, and
 * side_by_side joins such a limited piece with another future.
 */
#include "app/pchat/requests/resolve_roads.hpp"

#include <algorithm>
#include <iterator>

#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/requests/outbox_sender.hpp"
#include "core/records/node_item.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

RequestRoads live_request_roads(std::shared_ptr<PchatService> service) {
  // Each callable holds its own share of the service, which therefore lives at least as long as
  // the roads.
  return RequestRoads{
      [service] { return p2p::boxed(send_due_outbox(service)); },
      [service](std::vector<std::string> node_items) {
        std::vector<core::NodeItem> items;
        for (const std::string& text : node_items) {
          std::ranges::move(core::parse_node_item_list(text), std::back_inserter(items));
        }
        return p2p::boxed(delete_items_on_nodes(service, std::move(items), kUserDeletionDeadline));
      }};
}

p2p::BoxFuture<bool> finished_within(p2p::BoxFuture<void> work, p2p::TimerSource& timers, p2p::Duration limit) {
  return p2p::make_future<bool>([work = std::move(work), limit = timers.sleep(limit)](p2p::Context& cx) mutable
                                -> p2p::Poll<bool> {
    // The work is polled before the limit, so work that ends on the same poll as the limit still
    // counts as finished.
    if (work->poll(cx).is_ready()) return true;
    if (limit->poll(cx).is_ready()) return false;
    return p2p::pending;
  });
}

p2p::BoxFuture<void> side_by_side(p2p::BoxFuture<void> first, p2p::BoxFuture<bool> second) {
  return p2p::make_future<void>([first = std::move(first), second = std::move(second), first_done = false,
                                 second_done = false](p2p::Context& cx) mutable -> p2p::Poll<void> {
    // The flags keep a finished future from being polled again while the other runs. A false from
    // the second counts as done too, and its value is dropped.
    if (!first_done) first_done = first->poll(cx).is_ready();
    if (!second_done) second_done = second->poll(cx).is_ready();
    if (first_done && second_done) return p2p::ready;
    return p2p::pending;
  });
}

}  // namespace corvetail::app::pchat
