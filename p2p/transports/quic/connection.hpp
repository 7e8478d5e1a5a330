#pragma once
// A QUIC connection as the swarm sees it:
//   Connecting  the handshake: ends in the peer proven by its certificate and a Connection, or
//               in a QuicError (the certificate's refusal, the peer's close, the time-out)
//   Connection  the connection's stream multiplexer: bidirectional streams only
//   Stream      one bidirectional stream as a byte stream
// Each is polled by one task at a time; they share the connection's state with the endpoint's
// driver, behind the endpoint's mutex. Dropping the Connection (or an unfinished Connecting)
// closes the connection with application code 0.
#include <memory>
#include <utility>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/stream_muxer.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/transports/quic/endpoint.hpp"
#include "p2p/transports/quic/error.hpp"

namespace corvetail::p2p::quic {

struct StreamState;

class Connection final : public StreamMuxer<QuicError> {
 public:
  explicit Connection(ConnectionHandle handle) : handle_(std::move(handle)) {}

  Poll<tl::expected<StreamBox, QuicError>> poll_inbound(Context& cx) override;
  Poll<tl::expected<StreamBox, QuicError>> poll_outbound(Context& cx) override;
  Poll<tl::expected<void, QuicError>> poll_close(Context& cx) override;
  Poll<tl::expected<StreamMuxerEvent, QuicError>> poll(Context& cx) override;

 private:
  ConnectionHandle handle_;
  bool close_started_ = false;
};

using QuicOutput = std::pair<PeerId, std::unique_ptr<StreamMuxer<QuicError>>>;

/// The handshake of `handle`, limited to `timeout` from now.
BoxFuture<tl::expected<QuicOutput, QuicError>> connecting(ConnectionHandle handle, Duration timeout);

}  // namespace corvetail::p2p::quic
