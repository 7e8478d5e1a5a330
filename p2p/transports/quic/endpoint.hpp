#pragma once
// The QUIC endpoint: one UDP socket, the connections that live on it, and the one task that
// drives them on the node's io_context. Inside, the QUIC library (ngtcp2) does packets,
// handshakes, loss recovery and flow control; its clock is the node's TimerSource, and its
// timers are one Sleep of that source per endpoint.
//
// Every table a peer can grow is bounded: connections per endpoint, connections waiting to be
// accepted, the peer's open streams (the stream limit given to the QUIC library), each stream's
// receive data (its flow-control window) and send data (kMaxStreamSendBuffer), connection ids
// (the library's own pool). Connections started on addresses nobody proved are bounded per
// second too: past that, a client proves its address by a Retry first (address_validation.hpp).
//
// All state sits behind the endpoint's one mutex; the driver task, the listener and every
// connection and stream handle take it for each operation. Handles keep the endpoint alive; the
// driver task only watches it, and ends once the endpoint is gone.
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "p2p/core/io_error.hpp"
#include "p2p/core/poll.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/core/waker.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/transports/quic/crypto_config.hpp"
#include "p2p/transports/quic/mtu_discovery.hpp"
#include "p2p/transports/tcp/socket_address.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p::quic {

inline constexpr std::size_t kMaxConnectionsPerEndpoint = 1024;
inline constexpr std::size_t kMaxPendingAccepts = 256;
inline constexpr std::size_t kMaxStreamSendBuffer = 1 << 20;

/// Everything a connection is made with, fixed when the transport is created.
struct QuicSettings {
  std::shared_ptr<const CryptoConfig> client;
  std::shared_ptr<const CryptoConfig> server;
  Duration handshake_timeout = std::chrono::seconds(5);
  std::uint32_t max_idle_timeout_ms = 10'000;
  std::uint32_t max_concurrent_streams = 256;
  Duration keep_alive_interval = std::chrono::seconds(5);
  std::uint32_t max_connection_data = 15'000'000;
  std::uint32_t max_stream_data = 10'000'000;
  std::optional<MtuDiscoveryConfig> mtu_discovery = MtuDiscoveryConfig{};
  std::array<std::uint8_t, 32> stateless_reset_secret{};
};

struct EndpointCore;
struct ConnectionCore;

/// A shared handle of an endpoint.
using EndpointHandle = std::shared_ptr<EndpointCore>;

/// Binds a UDP socket to `address` and starts the driver; a server endpoint also accepts.
IoResult<EndpointHandle> open_endpoint(asio::io_context& io, std::shared_ptr<TimerSource> timers,
                                       std::shared_ptr<const QuicSettings> settings, const SocketAddr& address,
                                       bool accepts);
SocketAddr endpoint_local_address(const EndpointHandle& endpoint);
/// A duplicate descriptor of the endpoint's socket (for datagrams sent beside the endpoint).
IoResult<int> endpoint_socket_dup(const EndpointHandle& endpoint);

/// Closes every connection (application code 0) and stops accepting.
void close_endpoint(const EndpointHandle& endpoint);

/// One connection's owner: releasing the last handle closes the connection (code 0).
class ConnectionHandle {
 public:
  ConnectionHandle() = default;
  ConnectionHandle(EndpointHandle endpoint, std::shared_ptr<ConnectionCore> core);
  ConnectionHandle(ConnectionHandle&&) noexcept = default;
  ConnectionHandle& operator=(ConnectionHandle&&) noexcept;
  ~ConnectionHandle();

  const EndpointHandle& endpoint() const { return endpoint_; }
  ConnectionCore& core() const { return *core_; }
  /// The state itself, for streams: they read it after the connection ended, never close it.
  const std::shared_ptr<ConnectionCore>& shared_core() const { return core_; }
  SocketAddr remote_address() const;

 private:
  void release();
  EndpointHandle endpoint_;
  std::shared_ptr<ConnectionCore> core_;
};

/// Starts a connection to `remote`; fails when the endpoint is closed or the library refuses.
/// With `expected_peer`, the handshake refuses a server that proves another identity.
tl::expected<ConnectionHandle, std::string> connect(const EndpointHandle& endpoint, const SocketAddr& remote,
                                                    std::optional<PeerId> expected_peer);

/// The next inbound connection attempt; none once the endpoint is closed.
Poll<std::optional<ConnectionHandle>> poll_accept(const EndpointHandle& endpoint, Context& cx);

}  // namespace corvetail::p2p::quic
