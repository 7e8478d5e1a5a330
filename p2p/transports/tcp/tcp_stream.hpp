#pragma once
// TcpStream: a connected TCP socket as an AsyncStream. Reads go straight to the socket.
// Small writes gather in a buffer of at most 64 KiB that leaves on flush (or when full), so
// that the small pieces of one message (a frame's length, its body, an encrypted header)
// leave in one segment instead of waiting on Nagle's algorithm and the peer's delayed ACK.
// Large writes go straight out when nothing is buffered before them. A peer that stops
// reading stops our writes once this buffer and the kernel's are full.
#include "p2p/core/async_stream.hpp"
#include "p2p/transports/tcp/fd_readiness.hpp"

namespace corvetail::p2p {

class TcpStream final : public AsyncStream {
 public:
  explicit TcpStream(FdReadiness socket) : socket_(std::move(socket)) {}

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) override;
  PollIo<void> poll_flush(Context& cx) override;
  /// Flushes, then shuts the sending direction; the peer reads the end of the stream.
  PollIo<void> poll_close(Context& cx) override;

  static constexpr std::size_t kWriteBufferCapacity = 64 * 1024;
  /// Writes at least this large skip the buffer when it is empty.
  static constexpr std::size_t kDirectWriteSize = 32 * 1024;

 private:
  PollIo<std::size_t> send_now(Context& cx, ByteView bytes);
  /// Sends the buffer until it is empty, or pending.
  PollIo<void> drain(Context& cx);
  std::size_t buffered() const { return write_buffer_.size() - write_offset_; }

  FdReadiness socket_;
  Bytes write_buffer_;
  std::size_t write_offset_ = 0;
};

}  // namespace corvetail::p2p
