// The behaviour as the swarm sees it: a gossip handler for every connection,
// and a poll that hands out queued commands one at a time and runs the
// heartbeat on its timer.
#include "p2p/protocols/gossipsub/behaviour.hpp"

namespace corvetail::p2p::gossipsub {

static_assert(NetworkBehaviour<Behaviour>);

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_inbound_connection(
    ConnectionId, const PeerId&, const Multiaddr&, const Multiaddr&) {
  return Handler(gossipsub_protocol_config(config_));
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_outbound_connection(
    ConnectionId, const PeerId&, const Multiaddr&, Endpoint, PortUse) {
  return Handler(gossipsub_protocol_config(config_));
}

Poll<ToSwarmCommand> Behaviour::poll(Context& cx) {
  if (!events_.empty()) {
    ToSwarmCommand command = std::move(events_.front());
    events_.pop_front();
    return command;
  }
  // A stalled task gets one heartbeat, not one per missed period.
  while (heartbeat_.poll_tick(cx).is_ready()) gossipsub_heartbeat();
  waker_.register_waker(cx);
  // What the heartbeat queued leaves from the next poll on, which need not wait for the next tick.
  if (!events_.empty()) cx.waker().wake();
  return pending;
}

void Behaviour::wake_poller() {
  if (!events_.empty()) waker_.wake();
}

}  // namespace corvetail::p2p::gossipsub
