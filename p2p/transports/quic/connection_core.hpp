#pragma once
// The state an endpoint keeps per connection and per stream, shared by the endpoint's driver
// (endpoint.cpp, stateless_reset.cpp) and the connection and stream handles (connection.cpp).
// Only those files include it; every field is guarded by the endpoint's mutex.
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "p2p/transports/quic/datagram_io.hpp"
#include "p2p/transports/quic/endpoint.hpp"
#include "p2p/transports/tcp/fd_readiness.hpp"

struct gnutls_session_int;

namespace corvetail::p2p::quic {

/// The length of every connection id this endpoint chooses: short headers are read by it.
inline constexpr std::size_t kConnectionIdLength = 16;

/// Stream data kept until the peer acknowledged it: the QUIC library resends from it.
struct SendChunk {
  std::uint64_t offset;
  Bytes data;
};

struct StreamState {
  std::int64_t id = 0;
  // Receiving: data in order, as the library hands it over.
  Bytes received;
  std::size_t read_position = 0;
  bool received_fin = false;
  bool reset_by_peer = false;
  // Sending: offsets count bytes of the stream since its start.
  std::deque<SendChunk> chunks;
  std::uint64_t acked = 0;
  std::uint64_t sent = 0;
  std::uint64_t written = 0;
  bool fin_requested = false;
  bool fin_sent = false;
  bool stopped_by_peer = false;
  bool closed = false;    // the library is done with the stream
  bool detached = false;  // its handle is gone
  WakerSlot reader;
  WakerSlot writer;

  std::size_t buffered() const { return static_cast<std::size_t>(written - acked); }
  bool has_data_to_send() const { return sent < written || (fin_requested && !fin_sent); }
};

struct ConnectionCore {
  ~ConnectionCore();

  EndpointCore* endpoint = nullptr;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_int* session = nullptr;
  SessionRef session_ref;
  bool server = false;
  sockaddr_storage remote{};
  socklen_t remote_length = 0;
  SocketAddr remote_address;

  bool handshake_done = false;
  /// Set once the connection is over: why (empty when this side closed it).
  std::optional<std::string> ended;
  bool closed_here = false;

  std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::deque<std::shared_ptr<StreamState>> inbound;
  std::vector<std::string> connection_ids;

  WakerSlot handshake_waker;
  WakerSlot inbound_waker;
  WakerSlot outbound_waker;
};

/// A connection this endpoint closed, kept as its close while the peer may still speak on it
/// (closing_period.hpp).
struct ClosedConnection {
  Bytes packet;
  sockaddr_storage remote{};
  socklen_t remote_length = 0;
  Instant until{};
  std::vector<std::string> ids;
  std::uint64_t heard = 0;
};

struct EndpointCore {
  EndpointCore(asio::io_context& io, FdReadiness socket) : io(io), socket(std::move(socket)) {}
  ~EndpointCore();

  std::mutex mutex;
  asio::io_context& io;
  FdReadiness socket;
  sockaddr_storage local{};
  socklen_t local_length = 0;
  SocketAddr local_address;
  std::shared_ptr<TimerSource> timers;
  std::shared_ptr<const QuicSettings> settings;
  bool accepts = false;
  bool closed = false;

  std::unordered_map<std::string, std::shared_ptr<ConnectionCore>> by_connection_id;
  std::vector<std::shared_ptr<ConnectionCore>> connections;
  std::deque<std::shared_ptr<ConnectionCore>> accept_queue;
  WakerSlot accept_waker;
  // The connections closed here while their close is kept: by id, and oldest first.
  std::unordered_map<std::string, std::shared_ptr<ClosedConnection>> closed_by_id;
  std::deque<std::shared_ptr<ClosedConnection>> closed_in_order;

  WakerSlot driver;
  std::unique_ptr<Sleep> timer;
  // The stateless resets sent in the second that started at `reset_window_start`.
  Instant reset_window_start{};
  int resets_in_window = 0;
  // The connections started on unchecked addresses in the second that started at
  // `unvalidated_window_start`, and the key of the Retry tokens that check them.
  Instant unvalidated_window_start{};
  int unvalidated_starts = 0;
  std::array<std::uint8_t, 32> retry_token_secret{};
  Bytes packet_buffer = Bytes(65536);
  // Packets written by the library, until the socket takes them: one batch at a time.
  SendBatch outgoing;
  ReceiveBatch incoming;
};

/// The QUIC library's clock: nanoseconds of the node's clock, never zero.
ngtcp2_tstamp timestamp(const TimerSource& timers);
/// Makes the driver run soon (it sends what handles queued).
void wake_driver(EndpointCore& endpoint);
/// Ends the connection: records `reason`, wakes every waiter, forgets its ids.
void end_connection(EndpointCore& endpoint, ConnectionCore& connection, std::string reason);
/// Sends CONNECTION_CLOSE with `ccerr` (best effort) and ends the connection with `reason`.
void close_connection(EndpointCore& endpoint, ConnectionCore& connection, const ngtcp2_connection_close_error& ccerr,
                      std::string reason);

}  // namespace corvetail::p2p::quic
