#pragma once
// The vocabulary of the connection pool: the swarm's configuration, the endpoints of pending
// and established connections, why a pending connection failed, the muxer handed to the
// swarm for its decision, and the events the pool yields.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/stream_muxer.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/core/transport_types.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multistream_select/negotiation_error.hpp"
#include "p2p/swarm/connection_error.hpp"
#include "p2p/swarm/connection_id.hpp"
#include "p2p/util/result.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

/// Starts a task and forgets it.
using Executor = std::function<void(BoxFuture<void>)>;

struct SwarmConfig {
  /// How long a connection may stay open with no handler wanting it.
  Duration idle_timeout{0};
  Executor executor;
  /// The clock and timers of every connection (manual in tests).
  std::shared_ptr<TimerSource> timers;
  std::size_t command_buffer = 32;
  std::size_t event_buffer = 7;
  std::size_t max_negotiating_inbound = 128;
  std::optional<Version> upgrade_version_override;
  /// Addresses of one dial tried at once; never 0.
  std::uint8_t dial_concurrency = 8;
  /// Inbound connections pending at once before a newcomer has to take a place: when this many
  /// are pending, one from an address holding fewer of them than the address holding the most
  /// takes the place of that address's oldest one, which is aborted. Connections that never
  /// finish their set-up cannot then lock out the peers of other addresses. Relayed connections
  /// neither take nor give places. Admission is still the behaviour's; none: no places taken.
  std::optional<std::uint32_t> max_pending_incoming;

  /// Tasks on `io` and its steady clock; `io` must outlive the swarm's tasks.
  static SwarmConfig with_runtime_executor(asio::io_context& io);
  static SwarmConfig with_executor(Executor executor, std::shared_ptr<TimerSource> timers);
};

/// The endpoint of an established connection: `Dialer` {address, role_override, port_use} or
/// `Listener` {local_addr, send_back_addr}.
using ConnectionEndpoint = ConnectedPoint;

/// `address` of a Dialer, `send_back_addr` of a Listener.
const Multiaddr& remote_address(const ConnectionEndpoint& endpoint);
/// A copy whose remote address is replaced.
ConnectionEndpoint with_remote_address(const ConnectionEndpoint& endpoint, Multiaddr address);

/// The endpoint of a pending connection; a dial's address is settled only when one attempt wins.
struct PendingEndpoint {
  struct Dialer {
    Endpoint role_override;
    PortUse port_use;
  };
  struct Listener {
    Multiaddr local_addr;
    Multiaddr send_back_addr;
  };
  std::variant<Dialer, Listener> value;

  bool is_dialer() const { return value.index() == 0; }
};

/// (address, error) of every failed attempt of one dial, in the order they failed.
using DialErrors = std::vector<std::pair<Multiaddr, TransportError<IoError>>>;

/// Why a pending connection failed; TE is DialErrors for dials, one TransportError for
/// inbound connections.
template <class TE>
struct PendingFailure {
  struct Transport {
    TE error;
  };
  struct Aborted {};
  struct WrongPeerId {
    PeerId obtained;
    ConnectionEndpoint endpoint;
  };
  struct LocalPeerId {
    ConnectionEndpoint endpoint;
  };
  using Value = std::variant<Transport, Aborted, WrongPeerId, LocalPeerId>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, PendingFailure> && std::is_constructible_v<Value, T &&>)
  PendingFailure(T&& failure) : value(std::forward<T>(failure)) {}
};

using PendingOutboundFailure = PendingFailure<DialErrors>;
using PendingInboundFailure = PendingFailure<TransportError<IoError>>;

/// A behaviour's refusal of a connection; its text is "connection denied".
struct ConnectionDenied {
  Error inner;
  std::string to_string() const { return "connection denied"; }
};

/// ": " followed by the error's text, then ": " and the text of each underlying cause.
std::string error_chain_text(const TransportError<IoError>& error);

using MuxerPtr = std::unique_ptr<StreamMuxerBox>;

/// A new connection's muxer on its way to the swarm's decision. `take` claims it; a handoff
/// dropped with its muxer inside (the connection was refused) gives it back to the pool,
/// which closes it.
class MuxerHandoff {
 public:
  MuxerHandoff(MuxerPtr muxer, OneshotSender<MuxerPtr> returned)
      : muxer_(std::move(muxer)), returned_(std::move(returned)) {}
  MuxerHandoff(MuxerHandoff&&) noexcept = default;
  MuxerHandoff& operator=(MuxerHandoff&&) = delete;
  ~MuxerHandoff() {
    if (muxer_) returned_.send(std::move(muxer_));
  }

  MuxerPtr take() && { return std::move(muxer_); }

 private:
  MuxerPtr muxer_;
  OneshotSender<MuxerPtr> returned_;
};

/// A closed connection's last endpoint and peer.
struct Connected {
  ConnectionEndpoint endpoint;
  PeerId peer_id;
};

/// What Pool::poll yields; E is the handler's event for the behaviour.
template <class E>
struct PoolEvent {
  struct ConnectionEstablished {
    ConnectionId id;
    PeerId peer_id;
    ConnectionEndpoint endpoint;
    MuxerHandoff connection;
    /// Dials only: the attempts that failed before the winning one.
    std::optional<DialErrors> concurrent_dial_errors;
    Duration established_in;
  };
  struct ConnectionClosed {
    ConnectionId id;
    Connected connected;
    std::optional<ConnectionError> error;
    std::vector<ConnectionId> remaining_established_connection_ids;
  };
  struct PendingOutboundError {
    ConnectionId id;
    PendingOutboundFailure error;
    std::optional<PeerId> peer;
  };
  struct PendingInboundError {
    ConnectionId id;
    PendingInboundFailure error;
    Multiaddr send_back_addr;
    Multiaddr local_addr;
  };
  struct Notify {
    ConnectionId id;
    PeerId peer_id;
    E event;
  };
  struct AddressChange {
    ConnectionId id;
    PeerId peer_id;
    ConnectionEndpoint new_endpoint;
    ConnectionEndpoint old_endpoint;
  };
  using Value = std::variant<ConnectionEstablished, ConnectionClosed, PendingOutboundError, PendingInboundError,
                             Notify, AddressChange>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, PoolEvent> && std::is_constructible_v<Value, T &&>)
  PoolEvent(T&& event) : value(std::forward<T>(event)) {}
};

}  // namespace corvetail::p2p
