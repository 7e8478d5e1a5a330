/*
 * Puts the stream and connection interfaces on top of the state shared with the endpoint. Calls
 * take the endpoint's mutex, work on buffers and flags in that state, and wake the driver when
 * there may be something to send. A call that cannot go on registers a waker and returns pending.
 * `connecting` waits for the handshake and turns the handle into a Connection, which then hands
 * out a Stream for each inbound or outbound stream.
 */
#include "p2p/transports/quic/connection.hpp"

#include <gnutls/gnutls.h>

#include <algorithm>
#include <cstring>

#include "p2p/transports/quic/connection_core.hpp"
#include "p2p/transports/tls/certificate.hpp"

namespace corvetail::p2p::quic {

namespace {

using Lock = std::lock_guard<std::mutex>;

// An empty reason marks a close without an error text, so a general one is filled in.
IoError connection_io_error(const std::string& reason) {
  return IoError(IoErrorKind::ConnectionAborted, reason.empty() ? "connection closed" : reason);
}

class Stream final : public AsyncStream {
 public:
  Stream(EndpointHandle endpoint, std::shared_ptr<ConnectionCore> connection, std::shared_ptr<StreamState> state)
      : endpoint_(std::move(endpoint)), connection_(std::move(connection)), state_(std::move(state)) {}

  // Takes the endpoint's mutex, which is not recursive, so a Stream must not be destroyed by code
  // already holding it. The lock ends with this body, before the members are released, so the
  // mutex is still alive when it is unlocked.
  ~Stream() override {
    Lock lock(endpoint_->mutex);
    state_->detached = true;
    if (connection_->ended) return;
    // Unread data is refused from now on; unsent data goes out only after a close (FIN).
    if (!state_->closed && !state_->fin_requested) {
      // Without a requested FIN both directions are aborted, so unsent data is dropped. After
      // poll_close only the reading side is stopped, and only if the peer has not finished it.
      ngtcp2_conn_shutdown_stream(connection_->conn, state_->id, 0);
    } else if (!state_->closed && !state_->received_fin) {
      ngtcp2_conn_shutdown_stream_read(connection_->conn, state_->id, 0);
    }
    // What was received and never read still counts against the connection's window, even
    // once the stream itself has ended.
    const std::size_t unread = state_->received.size() - state_->read_position;
    ngtcp2_conn_extend_max_offset(connection_->conn, unread);
    wake_driver(*endpoint_);
  }

  // Buffered bytes are served before any end or error is reported, so data that arrived ahead of a
  // reset or a connection close is not lost to the reader.
  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override {
    Lock lock(endpoint_->mutex);
    // After a failed close, reads report end of stream, even if bytes are still buffered.
    if (close_result_ && !*close_result_) return std::size_t{0};
    StreamState& s = *state_;
    const std::size_t available = s.received.size() - s.read_position;
    if (available > 0) {
      const std::size_t n = std::min(available, buffer.size());
      std::memcpy(buffer.data(), s.received.data() + s.read_position, n);
      s.read_position += n;
      if (s.read_position == s.received.size()) {
        s.received.clear();
        s.read_position = 0;
      } else if (s.read_position > (1 << 16) && s.read_position * 2 > s.received.size()) {
        s.received.erase(s.received.begin(), s.received.begin() + static_cast<std::ptrdiff_t>(s.read_position));
        s.read_position = 0;
      }
      // The connection's window is owed what was read even when the stream ended before its
      // reader came to it (the whole answer arrived first): only the stream's own window dies
      // with the stream.
      if (!connection_->ended) {
        if (!s.closed) ngtcp2_conn_extend_max_stream_offset(connection_->conn, s.id, n);
        ngtcp2_conn_extend_max_offset(connection_->conn, n);
        wake_driver(*endpoint_);
      }
      return n;
    }
    if (s.received_fin) return std::size_t{0};
    if (s.reset_by_peer) return tl::unexpected(IoError(IoErrorKind::ConnectionReset, "stream reset by peer"));
    if (connection_->ended) return tl::unexpected(connection_io_error(*connection_->ended));
    s.reader.register_waker(cx);
    return pending;
  }

  // May take fewer bytes than offered: only what fits in the send buffer is copied, and the caller
  // must offer the rest again.
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override {
    Lock lock(endpoint_->mutex);
    StreamState& s = *state_;
    if (connection_->ended) return tl::unexpected(connection_io_error(*connection_->ended));
    if (s.stopped_by_peer || s.closed) return tl::unexpected(IoError(IoErrorKind::BrokenPipe, "stream stopped by peer"));
    if (s.fin_requested) return tl::unexpected(IoError(IoErrorKind::BrokenPipe, "stream already closed"));
    if (bytes.empty()) return std::size_t{0};
    // The inner min keeps the unsigned subtraction from wrapping if more than the maximum is
    // buffered.
    const std::size_t room = kMaxStreamSendBuffer - std::min(kMaxStreamSendBuffer, s.buffered());
    if (room == 0) {
      s.writer.register_waker(cx);
      return pending;
    }
    const std::size_t n = std::min(room, bytes.size());
    // Each chunk records its offset in the stream, which is the count of bytes accepted before it.
    s.chunks.push_back(SendChunk{s.written, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))});
    s.written += n;
    wake_driver(*endpoint_);
    return n;
  }

  // Does not wait for buffered bytes to leave; poll_write has already woken the driver for them.
  PollIo<void> poll_flush(Context&) override { return IoResult<void>{}; }

  // Ready as soon as the FIN is requested, not when the peer has received it. The first outcome is
  // kept and repeated, so later calls neither request it again nor change their answer. Reading
  // stays possible after a successful close.
  PollIo<void> poll_close(Context&) override {
    if (close_result_) {
      if (*close_result_) return IoResult<void>{};
      return tl::unexpected(IoError(close_result_->error()));
    }
    Lock lock(endpoint_->mutex);
    if (connection_->ended) {
      close_result_ = tl::unexpected(IoErrorKind::ConnectionAborted);
    } else if (state_->closed || state_->stopped_by_peer) {
      close_result_ = tl::unexpected(IoErrorKind::BrokenPipe);
    } else {
      state_->fin_requested = true;
      wake_driver(*endpoint_);
      close_result_ = tl::expected<void, IoErrorKind>{};
    }
    if (*close_result_) return IoResult<void>{};
    return tl::unexpected(IoError(close_result_->error()));
  }

 private:
  EndpointHandle endpoint_;
  std::shared_ptr<ConnectionCore> connection_;
  std::shared_ptr<StreamState> state_;
  std::optional<tl::expected<void, IoErrorKind>> close_result_;
};

// The peer named by the certificate the peer presented (already accepted by the verifier).
tl::expected<PeerId, std::string> peer_from_certificate(ConnectionCore& connection) {
  unsigned int count = 0;
  const gnutls_datum_t* certificates = gnutls_certificate_get_peers(connection.session, &count);
  if (certificates == nullptr) return tl::unexpected(std::string("QUIC connection carries no crypto identity"));
  if (count == 0) return tl::unexpected(std::string("No certificate found"));
  // Only the first certificate, the peer's own, is read.
  auto parsed = tls::tls_parse_certificate(ByteView(certificates[0].data, certificates[0].size));
  if (!parsed) return tl::unexpected(std::string("Could not parse certificate"));
  return tls::certificate_peer_id(*parsed);
}

StreamBox make_stream(const ConnectionHandle& handle, std::shared_ptr<StreamState> state) {
  return std::make_unique<Stream>(handle.endpoint(), handle.shared_core(), std::move(state));
}

}  // namespace

std::string QuicError::debug() const {
  switch (kind) {
    case Kind::Reach: return "Reach(" + text + ")";
    case Kind::Connection: return "Connection(" + text + ")";
    case Kind::Io: return "Io(" + text + ")";
    case Kind::HandshakeTimedOut: return "HandshakeTimedOut";
    case Kind::NoActiveListenerForDialAsListener: return "NoActiveListenerForDialAsListener";
    case Kind::HolePunchInProgress: return "HolePunchInProgress(" + text + ")";
  }
  return text;
}

// Streams already queued are still handed out after the connection has ended; the error comes once
// the queue is empty.
Poll<tl::expected<StreamBox, QuicError>> Connection::poll_inbound(Context& cx) {
  std::lock_guard lock(handle_.endpoint()->mutex);
  ConnectionCore& core = handle_.core();
  if (!core.inbound.empty()) {
    auto state = std::move(core.inbound.front());
    core.inbound.pop_front();
    return tl::expected<StreamBox, QuicError>(make_stream(handle_, std::move(state)));
  }
  if (core.ended) return tl::unexpected(QuicError::connection(*core.ended));
  core.inbound_waker.register_waker(cx);
  return pending;
}

Poll<tl::expected<StreamBox, QuicError>> Connection::poll_outbound(Context& cx) {
  std::lock_guard lock(handle_.endpoint()->mutex);
  ConnectionCore& core = handle_.core();
  if (core.ended) return tl::unexpected(QuicError::connection(*core.ended));
  std::int64_t id = -1;
  int opened = ngtcp2_conn_open_bidi_stream(core.conn, &id, nullptr);
  // The peer's limit on open streams is reached, which is a reason to wait and not a failure.
  if (opened == NGTCP2_ERR_STREAM_ID_BLOCKED) {
    core.outbound_waker.register_waker(cx);
    return pending;
  }
  if (opened != 0) return tl::unexpected(QuicError::connection(ngtcp2_strerror(opened)));
  auto state = std::make_shared<StreamState>();
  state->id = id;
  // The connection and the Stream share this state, so it is registered under its id before the
  // Stream takes the other reference.
  core.streams[id] = state;
  return tl::expected<StreamBox, QuicError>(make_stream(handle_, std::move(state)));
}

// The first call on a live connection sends an application close with code 0 and succeeds at once.
// Otherwise the recorded reason decides: empty counts as a clean end, any other text is returned
// as an error.
Poll<tl::expected<void, QuicError>> Connection::poll_close(Context&) {
  std::lock_guard lock(handle_.endpoint()->mutex);
  ConnectionCore& core = handle_.core();
  if (!close_started_ && !core.ended) {
    close_started_ = true;
    core.closed_here = true;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    close_connection(*handle_.endpoint(), core, ccerr, "");
    return tl::expected<void, QuicError>{};
  }
  close_started_ = true;
  if (core.ended->empty()) return tl::expected<void, QuicError>{};
  return tl::unexpected(QuicError::connection(*core.ended));
}

// Reports no events; streams are obtained through poll_inbound and poll_outbound.
Poll<tl::expected<StreamMuxerEvent, QuicError>> Connection::poll(Context&) { return pending; }

BoxFuture<tl::expected<QuicOutput, QuicError>> connecting(ConnectionHandle handle, Duration timeout) {
  using Out = tl::expected<QuicOutput, QuicError>;
  auto timer = handle.endpoint()->timers->sleep(timeout);
  return make_future<Out>([handle = std::make_shared<ConnectionHandle>(std::move(handle)),
                           timer = std::move(timer)](Context& cx) mutable -> Poll<Out> {
    {
      EndpointCore& endpoint = *handle->endpoint();
      std::lock_guard lock(endpoint.mutex);
      ConnectionCore& core = handle->core();
      // Checked before the handshake flag, so a connection that finished its handshake and then
      // ended is reported as failed.
      if (core.ended) {
        return tl::unexpected(QuicError::connection(core.ended->empty() ? "connection closed" : *core.ended));
      }
      if (core.handshake_done) {
        auto peer = peer_from_certificate(core);
        if (!peer) {
          // The close error only points at the reason text, so `peer` has to stay alive until
          // close_connection returns.
          ngtcp2_connection_close_error ccerr;
          ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_PROTOCOL_VIOLATION,
                                                            reinterpret_cast<const std::uint8_t*>(peer.error().data()),
                                                            peer.error().size());
          close_connection(endpoint, core, ccerr, peer.error());
          return tl::unexpected(QuicError::connection(peer.error()));
        }
        // The handle moves into the Connection and keeps the endpoint alive, and with it the mutex
        // still locked here. The future is spent after this.
        return Out(QuicOutput(*peer, std::make_unique<Connection>(std::move(*handle))));
      }
      core.handshake_waker.register_waker(cx);
    }
    // Polled after the mutex is released, and only when the handshake is still open: a handshake
    // found complete in the same poll wins over an expired timer.
    if (timer->poll(cx).is_ready()) return tl::unexpected(QuicError::handshake_timed_out());
    return pending;
  });
}

}  // namespace corvetail::p2p::quic
