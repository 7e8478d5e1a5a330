#pragma once
// ping::Behaviour: gives every connection a ping handler and hands the handlers' results to
// the swarm's owner as PingEvents, oldest first. It admits every connection and takes no
// part in other swarm events.
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "p2p/protocols/ping/ping_handler.hpp"
#include "p2p/swarm/behaviour.hpp"

namespace corvetail::p2p::ping {

struct PingEvent {
  PeerId peer;
  ConnectionId connection;
  PingResult result;
};

class Behaviour {
 public:
  using Handler = ping::Handler;
  using ToSwarmEvent = PingEvent;

  Behaviour(PingConfig config, std::shared_ptr<TimerSource> timers) : config_(config), timers_(std::move(timers)) {}

  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>&, std::span<const Multiaddr>, Endpoint) {
    return std::vector<Multiaddr>{};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId, const PeerId&,
                                                                                const Multiaddr&, const Multiaddr&) {
    return Handler(config_, timers_);
  }
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId, const PeerId&,
                                                                                 const Multiaddr&, Endpoint, PortUse) {
    return Handler(config_, timers_);
  }
  void on_swarm_event(const FromSwarm&) {}
  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, PingResult result) {
    events_.push_back(PingEvent{peer, connection, std::move(result)});
    waker_.wake();
  }
  Poll<ToSwarmOf<Behaviour>> poll(Context& cx);

 private:
  PingConfig config_;
  std::shared_ptr<TimerSource> timers_;
  std::deque<PingEvent> events_;
  WakerSlot waker_;
};

}  // namespace corvetail::p2p::ping
