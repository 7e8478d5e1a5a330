#pragma once
// The byte stream of one circuit, as the relay client hands it to the swarm in either
// direction. An inbound circuit starts Accepting: its acceptance is sent to the relay only when
// the connection is first used, so the security handshake's first read or write carries it.
// Bytes the relay sent right behind its last message are read before anything from the stream.
#include <variant>

#include <tl/expected.hpp>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/protocols/relay/client_exchanges.hpp"

namespace corvetail::p2p::relay::client {

class RelayedConnection final : public AsyncStream {
 public:
  using Acceptance = BoxFuture<tl::expected<FramedStream::Parts, StopStreamError>>;

  /// An outbound (or already accepted) circuit.
  RelayedConnection(StreamBox stream, Bytes read_buffer);
  /// An inbound circuit whose acceptance runs on first use.
  explicit RelayedConnection(Acceptance acceptance);

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<void> poll_flush(Context& cx) override;
  PollIo<void> poll_close(Context& cx) override;

 private:
  struct Open {
    StreamBox stream;
    Bytes read_buffer;
  };
  /// Finishes the acceptance, if one is still running; ready(ok) once the circuit is open.
  PollIo<void> poll_open(Context& cx);

  std::variant<Acceptance, Open> state_;
};

}  // namespace corvetail::p2p::relay::client
