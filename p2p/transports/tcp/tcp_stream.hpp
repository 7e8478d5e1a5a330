#pragma once
// TcpStream: a connected TCP socket as an AsyncStream. Reads and writes go straight to the
// socket: nothing is buffered here, so a peer that stops reading stops our writes once the
// kernel's send buffer is full.
#include "p2p/core/async_stream.hpp"
#include "p2p/transports/tcp/fd_readiness.hpp"

namespace corvetail::p2p {

class TcpStream final : public AsyncStream {
 public:
  explicit TcpStream(FdReadiness socket) : socket_(std::move(socket)) {}

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) override;
  /// Nothing is held back, so there is nothing to flush.
  PollIo<void> poll_flush(Context& cx) override;
  /// Shuts the sending direction; the peer reads the end of the stream.
  PollIo<void> poll_close(Context& cx) override;

 private:
  FdReadiness socket_;
};

}  // namespace corvetail::p2p
