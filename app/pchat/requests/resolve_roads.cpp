#include "app/pchat/requests/resolve_roads.hpp"

namespace corvetail::app::pchat {

p2p::BoxFuture<bool> finished_within(p2p::BoxFuture<void> work, p2p::TimerSource& timers, p2p::Duration limit) {
  return p2p::make_future<bool>([work = std::move(work), limit = timers.sleep(limit)](p2p::Context& cx) mutable
                                -> p2p::Poll<bool> {
    if (work->poll(cx).is_ready()) return true;
    if (limit->poll(cx).is_ready()) return false;
    return p2p::pending;
  });
}

}  // namespace corvetail::app::pchat
