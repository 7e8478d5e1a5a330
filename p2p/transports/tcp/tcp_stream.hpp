#pragma once
// TcpStream: a connected TCP socket as an AsyncStream. Reads go straight to the socket.
// Small writes gather in a buffer of at most 64 KiB that leaves on flush (or when full), so
// that the small pieces of one message (a frame's length, its body, an encrypted header)
// leave in one segment instead of waiting on Nagle's algorithm and the peer's delayed ACK.
// Large writes go straight out when nothing is buffered before them. A peer that stops
// reading stops our writes once this buffer and the kernel's are full.
//
// A stream dropped after `poll_close` does not close its socket at once: the kernel would answer
// anything the peer still sends (a window update, a ping) with a reset, and a reset throws away
// what our kernel still holds for the peer. The socket lingers instead, reading and discarding,
// until the peer ends its side or `kLingerBound` passes. A stream dropped without a close is cut
// at once.
#include <memory>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/transports/tcp/fd_readiness.hpp"

namespace corvetail::p2p {

class TcpStream final : public AsyncStream {
 public:
  /// The socket must be registered with `io`, where it lingers after a close; `timers` bound that.
  TcpStream(FdReadiness socket, asio::io_context& io, std::shared_ptr<TimerSource> timers)
      : socket_(std::move(socket)), io_(io), timers_(std::move(timers)) {}
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override;
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override;
  PollIo<std::size_t> poll_write_vectored(Context& cx, std::span<const ByteView> buffers) override;
  PollIo<void> poll_flush(Context& cx) override;
  /// Flushes, then shuts the sending direction; the peer reads the end of the stream.
  PollIo<void> poll_close(Context& cx) override;

  static constexpr std::size_t kWriteBufferCapacity = 64 * 1024;
  /// Writes at least this large skip the buffer when it is empty.
  static constexpr std::size_t kDirectWriteSize = 32 * 1024;
  /// Longest a closed socket waits for the peer's end: time for a slow link to carry what the
  /// kernel still holds, and for the peer to read it.
  static constexpr Duration kLingerBound = std::chrono::seconds(30);

 private:
  PollIo<std::size_t> send_now(Context& cx, ByteView bytes);
  /// Sends the buffer until it is empty, or pending.
  PollIo<void> drain(Context& cx);
  std::size_t buffered() const { return write_buffer_.size() - write_offset_; }

  FdReadiness socket_;
  asio::io_context& io_;
  std::shared_ptr<TimerSource> timers_;
  Bytes write_buffer_;
  std::size_t write_offset_ = 0;
  bool write_shut_ = false;
};

}  // namespace corvetail::p2p
