#pragma once
// relay::server::Handler: the relay server's side of one direct connection. It reads every
// HOP request arriving on the connection and reports it to the behaviour, carries out the
// behaviour's answers on the client's stream, keeps the timer of the reservation held over
// this connection, opens STOP streams towards a reserved peer and copies circuit data for the
// sources on this connection. Every exchange runs under its own deadline in a bounded set;
// denials beyond their bound make the oldest one give way. Driven only from its connection's
// task; wakes on its streams and timers.
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/ready_upgrade.hpp"
#include "p2p/protocols/relay/circuit_relay.hpp"
#include "p2p/protocols/relay/circuits.hpp"
#include "p2p/protocols/relay/server_exchanges.hpp"
#include "p2p/swarm/connection_handler.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p::relay::server {

struct HandlerLimits {
  Duration reservation_duration;
  Duration max_circuit_duration;
  std::uint64_t max_circuit_bytes;
  std::size_t max_exchanges = 100000;                      // per kind and connection
  Duration exchange_timeout = std::chrono::seconds(60);
  std::size_t max_denials = 10000;                         // the oldest gives way beyond
  Duration stop_negotiation_timeout = std::chrono::seconds(10);
  Duration idle_keep_alive = std::chrono::seconds(10);
};

using Framed = std::unique_ptr<FramedStream>;

namespace command {
struct AcceptReservation {
  Framed framed;
  std::vector<Multiaddr> addrs;
};
struct DenyReservation {
  Framed framed;
  Status status;
};
struct DenyCircuit {
  std::optional<CircuitId> circuit_id;
  Framed framed;
  PeerId dst_peer_id;
  Status status;
};
struct OpenStopStream {
  CircuitId circuit_id;
  Framed src_framed;
  PeerId src_peer_id;
  ConnectionId src_connection_id;
};
struct AcceptAndRelayCircuit {
  CircuitId circuit_id;
  PeerId dst_peer_id;
  Framed src_framed;
  FramedStream::Parts dst;
};
}  // namespace command
using HandlerCommand = std::variant<command::AcceptReservation, command::DenyReservation, command::DenyCircuit,
                                    command::OpenStopStream, command::AcceptAndRelayCircuit>;

namespace report {
struct ReservationRequested {
  Framed framed;
  bool renewed;
};
struct ReservationGranted {
  bool renewed;
};
struct ReservationGrantFailed {
  IoError error;
};
struct ReservationDenialSent {};
struct ReservationDenialFailed {
  IoError error;
};
struct ReservationExpired {};
struct CircuitRequested {
  Framed framed;
  PeerId dst_peer_id;
};
struct CircuitDenialSent {
  std::optional<CircuitId> circuit_id;
  PeerId dst_peer_id;
};
struct CircuitDenialFailed {
  std::optional<CircuitId> circuit_id;
  PeerId dst_peer_id;
  IoError error;
};
struct CircuitOpened {
  CircuitId circuit_id;
  PeerId dst_peer_id;
};
struct CircuitOpenFailed {
  CircuitId circuit_id;
  PeerId dst_peer_id;
  IoError error;
};
struct StopStreamReady {
  CircuitId circuit_id;
  PeerId src_peer_id;
  ConnectionId src_connection_id;
  Framed src_framed;
  FramedStream::Parts dst;
};
struct StopStreamFailed {
  CircuitId circuit_id;
  PeerId src_peer_id;
  ConnectionId src_connection_id;
  Framed src_framed;
  Status status;
  StopConnectError error;
};
struct CircuitEnded {
  CircuitId circuit_id;
  PeerId dst_peer_id;
  std::optional<IoError> error;
};
}  // namespace report
using HandlerReport =
    std::variant<report::ReservationRequested, report::ReservationGranted, report::ReservationGrantFailed,
                 report::ReservationDenialSent, report::ReservationDenialFailed, report::ReservationExpired,
                 report::CircuitRequested, report::CircuitDenialSent, report::CircuitDenialFailed,
                 report::CircuitOpened, report::CircuitOpenFailed, report::StopStreamReady, report::StopStreamFailed,
                 report::CircuitEnded>;

class Handler {
 public:
  using FromBehaviour = HandlerCommand;
  using ToBehaviour = HandlerReport;
  using InboundProtocol = ReadyUpgrade;
  using InboundOpenInfo = std::monostate;
  using OutboundProtocol = ReadyUpgrade;
  using OutboundOpenInfo = std::monostate;
  using Event = HandlerEventOf<Handler>;

  Handler(HandlerLimits limits, std::shared_ptr<TimerSource> timers);
  Handler(Handler&&) noexcept;
  Handler& operator=(Handler&&) noexcept;
  ~Handler();

  ProtocolOffer<ReadyUpgrade, std::monostate> listen_protocol() const;
  bool connection_keep_alive() const;
  Poll<Event> poll(Context& cx);
  Poll<std::optional<HandlerReport>> poll_close(Context&) { return std::optional<HandlerReport>(); }
  void on_behaviour_event(HandlerCommand command);
  void on_connection_event(ConnectionEventOf<Handler> event);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvetail::p2p::relay::server
