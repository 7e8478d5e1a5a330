#pragma once
// NullHandler: offers no protocol, yields no event, takes no command and never keeps its
// connection open. It stands in for members that have nothing to do on a connection.
#include <optional>

#include "p2p/core/ready_upgrade.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p {

class NullHandler {
 public:
  using FromBehaviour = Infallible;
  using ToBehaviour = Infallible;
  using InboundProtocol = DeniedUpgrade;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = DeniedUpgrade;
  using OutboundOpenInfo = Infallible;

  ProtocolOffer<DeniedUpgrade, std::monostate> listen_protocol() const { return {DeniedUpgrade{}, {}}; }
  bool connection_keep_alive() const { return false; }
  Poll<HandlerEventOf<NullHandler>> poll(Context&) { return pending; }
  Poll<std::optional<Infallible>> poll_close(Context&) { return std::optional<Infallible>(); }
  void on_behaviour_event(Infallible) {}
  void on_connection_event(ConnectionEventOf<NullHandler>) {}
};

}  // namespace corvetail::p2p
