#pragma once
// InertBehaviour: holds the place of a member whose protocol is not part of the node yet.
// It admits every connection, proposes no address, gives every connection a handler that
// offers no protocol and opens no stream, ignores what it is told and never has a command.
#include <optional>
#include <span>
#include <vector>

#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"

namespace corvetail::p2p {

class InertBehaviour {
 public:
  using Handler = NullHandler;
  using ToSwarmEvent = Infallible;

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
    return Handler{};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId, const PeerId&,
                                                                                 const Multiaddr&, Endpoint, PortUse) {
    return Handler{};
  }
  void on_swarm_event(const FromSwarm&) {}
  void on_connection_handler_event(const PeerId&, ConnectionId, Infallible) {}
  Poll<ToSwarmOf<InertBehaviour>> poll(Context&) { return pending; }
};

static_assert(NetworkBehaviour<InertBehaviour>);

}  // namespace corvetail::p2p
