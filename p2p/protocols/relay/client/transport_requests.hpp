#pragma once
// What the relay client's three halves send each other: the transport asks the behaviour for
// reservations and circuits, and a handler answers a listener with its reservation's outcome and
// every circuit the relay announces on it.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/core/channel.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/protocols/relay/client/relayed_connection.hpp"
#include "p2p/protocols/relay/relay_errors.hpp"

namespace corvetail::p2p::relay::client {

using ReservationResult = tl::expected<std::vector<Multiaddr>, ReserveError>;

struct IncomingConnection {
  std::unique_ptr<RelayedConnection> connection;
  PeerId src_peer_id;
  PeerId relay_peer_id;
  Multiaddr relay_addr;  // the remote address of the connection to the relay
};

using ListenerMessage = std::variant<ReservationResult, IncomingConnection>;
using ToListener = Sender<ListenerMessage>;

using CircuitReply = OneshotSender<tl::expected<std::unique_ptr<RelayedConnection>, ConnectError>>;

struct ListenRequest {
  PeerId relay_peer_id;
  Multiaddr relay_addr;
  ToListener to_listener;
};

struct DialRequest {
  std::uint64_t request_id;
  Multiaddr relay_addr;
  PeerId relay_peer_id;
  std::optional<Multiaddr> dst_addr;
  PeerId dst_peer_id;
  CircuitReply reply;
};

using TransportRequest = std::variant<ListenRequest, DialRequest>;

/// The listen and dial requests on their way to the behaviour.
inline constexpr std::size_t kTransportRequestBuffer = 1000;

}  // namespace corvetail::p2p::relay::client
