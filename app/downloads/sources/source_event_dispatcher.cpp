/*
 * Forwards each hint from the hub's channel to requeue_lifted_park, in a coroutine that
 * start_source_event_dispatcher spawns once it has both a running account and the receiver.
 */
#include "app/downloads/sources/source_event_dispatcher.hpp"

#include "app/downloads/download_parts.hpp"
#include "app/downloads/sources/park_requeue.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::downloads {

p2p::Task<void> source_event_dispatcher(AppState state, p2p::Receiver<RequeueHint> hints, p2p::PeerId own_peer) {
  for (;;) {
    auto next = p2p::make_future<std::optional<RequeueHint>>(
        [&hints](p2p::Context& cx) { return hints.poll_recv(cx); });
    auto hint = co_await std::move(next);
    if (!hint) co_return;
    requeue_lifted_park(state, own_peer, *hint);
  }
}

bool start_source_event_dispatcher(asio::io_context& io, const AppState& state) {
  const auto running = state.account->running();
  if (!running) return false;
  // Asked for only after the account check, because the hub gives the receiver out once: taking it
  // with no account running would leave a later start without hints.
  auto hints = state.downloads->source_hub->take_requeue_hints();
  if (!hints) return false;
  p2p::spawn(io, p2p::boxed(source_event_dispatcher(state, std::move(*hints), running->network_peer())));
  return true;
}

}  // namespace corvetail::app::downloads
