#include "p2p/protocols/ping/ping_behaviour.hpp"

namespace corvetail::p2p::ping {

static_assert(NetworkBehaviour<Behaviour>);

Poll<ToSwarmOf<Behaviour>> Behaviour::poll(Context& cx) {
  if (events_.empty()) {
    waker_.register_waker(cx);
    return pending;
  }
  PingEvent event = std::move(events_.front());
  events_.pop_front();
  return ToSwarmOf<Behaviour>(ToSwarmOf<Behaviour>::GenerateEvent{std::move(event)});
}

}  // namespace corvetail::p2p::ping
