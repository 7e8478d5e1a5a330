#pragma once
// relay::client::Handler: the relay client's side of one direct connection to a relay. It holds
// the node's reservation there (renewing it before it lapses), opens circuits through the relay
// on the behaviour's command, and takes the circuits the relay announces on STOP streams: they
// go to the reservation's listener, or are refused when no reservation is held. Outcomes go
// straight to the listener or the dial that asked; the behaviour hears only successes.
// Driven only from its connection's task; nothing here fails the connection.
#include <memory>
#include <optional>
#include <variant>

#include "p2p/core/ready_upgrade.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/relay/client/transport_requests.hpp"
#include "p2p/protocols/relay/relay_reading.hpp"
#include "p2p/swarm/connection_handler.hpp"

namespace corvetail::p2p::relay::client {

struct HandlerLimits {
  std::size_t max_requests = 100000;  // per kind: reservations, circuits, announced circuits
  std::size_t max_denials = 10000;    // the oldest gives way beyond
  Duration exchange_timeout = std::chrono::seconds(60);
  Duration hop_negotiation_timeout = std::chrono::seconds(10);
};

namespace command {
struct Reserve {
  ToListener to_listener;
};
struct OpenCircuit {
  CircuitReply reply;
  PeerId dst_peer_id;
};
}  // namespace command
using HandlerCommand = std::variant<command::Reserve, command::OpenCircuit>;

namespace event {
struct ReservationReqAccepted {
  bool renewal;
  std::optional<CircuitLimit> limit;
};
struct OutboundCircuitEstablished {
  std::optional<CircuitLimit> limit;
};
struct InboundCircuitEstablished {
  PeerId src_peer_id;
  std::optional<CircuitLimit> limit;
};
}  // namespace event
using HandlerEvent =
    std::variant<event::ReservationReqAccepted, event::OutboundCircuitEstablished, event::InboundCircuitEstablished>;

class Handler {
 public:
  using FromBehaviour = HandlerCommand;
  using ToBehaviour = HandlerEvent;
  using InboundProtocol = ReadyUpgrade;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = ReadyUpgrade;
  using OutboundOpenInfo = std::monostate;
  using Event = HandlerEventOf<Handler>;

  Handler(PeerId local_peer_id, PeerId remote_peer_id, Multiaddr remote_addr, std::shared_ptr<TimerSource> timers,
          HandlerLimits limits = {});
  Handler(Handler&&) noexcept;
  Handler& operator=(Handler&&) noexcept;
  ~Handler();

  ProtocolOffer<ReadyUpgrade, std::monostate> listen_protocol() const;
  /// The held reservation keeps the connection open; nothing else of this handler does.
  bool connection_keep_alive() const;
  Poll<Event> poll(Context& cx);
  Poll<std::optional<HandlerEvent>> poll_close(Context&) { return std::optional<HandlerEvent>(); }
  void on_behaviour_event(HandlerCommand command);
  void on_connection_event(ConnectionEventOf<Handler> event);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvetail::p2p::relay::client
