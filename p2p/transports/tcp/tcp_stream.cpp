#include "p2p/transports/tcp/tcp_stream.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

#include "p2p/core/spawn.hpp"
#include "p2p/transports/tcp/os_error.hpp"

namespace corvetail::p2p {

namespace {

constexpr std::size_t kMaxIovecs = 64;

/// Runs `call` (a system call answering a count or -1) until it answers something other than
/// EINTR; on EAGAIN waits through `await`, retrying once when a new wait was started.
template <class Call, class Await>
PollIo<std::size_t> io_call(Context& cx, Call call, Await await) {
  bool retried = false;
  for (;;) {
    ssize_t count = call();
    if (count >= 0) return IoResult<std::size_t>(static_cast<std::size_t>(count));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoResult<std::size_t>(tl::unexpected(last_os_error()));
    if (retried || !await(cx)) return pending;
    retried = true;
  }
}

/// Most bytes one call discards; the kernel drops them without copying them out.
constexpr std::size_t kDiscardSize = 64 * 1024;
/// Discarding calls per poll, so a peer that floods a closed socket cannot hog its thread.
constexpr int kDiscardsPerPoll = 16;

// A socket whose sending side is shut, kept open until the peer ends its own side (or fails, or
// the bound passes), so that nothing it sends meanwhile makes the kernel reset the connection and
// drop what we wrote. What arrives is discarded. The descriptor closes when this is dropped.
class LingeringSocket final : public Future<void> {
 public:
  LingeringSocket(FdReadiness socket, std::unique_ptr<Sleep> bound)
      : socket_(std::move(socket)), bound_(std::move(bound)) {}

  Poll<void> poll(Context& cx) override {
    if (bound_->poll(cx).is_ready()) return ready;
    const int fd = socket_.fd();
    for (int calls = 0; calls < kDiscardsPerPoll; ++calls) {
      auto discarded = io_call(
          cx, [&] { return ::recv(fd, nullptr, kDiscardSize, MSG_TRUNC); },
          [&](Context& c) { return socket_.await_readable(c); });
      if (discarded.is_pending()) return pending;
      if (!discarded->has_value() || **discarded == 0) return ready;
    }
    cx.waker().wake();
    return pending;
  }

 private:
  FdReadiness socket_;
  std::unique_ptr<Sleep> bound_;
};

}  // namespace

TcpStream::~TcpStream() {
  if (write_shut_) spawn(io_, std::make_unique<LingeringSocket>(std::move(socket_), timers_->sleep(kLingerBound)));
}

PollIo<std::size_t> TcpStream::poll_read(Context& cx, MutableByteSpan buffer) {
  if (buffer.empty()) return IoResult<std::size_t>(0);
  int fd = socket_.fd();
  return io_call(
      cx, [&] { return ::recv(fd, buffer.data(), buffer.size(), 0); },
      [&](Context& c) { return socket_.await_readable(c); });
}

PollIo<std::size_t> TcpStream::send_now(Context& cx, ByteView bytes) {
  int fd = socket_.fd();
  return io_call(
      cx, [&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); },
      [&](Context& c) { return socket_.await_writable(c); });
}

PollIo<void> TcpStream::drain(Context& cx) {
  while (buffered() > 0) {
    auto sent = send_now(cx, ByteView(write_buffer_).subspan(write_offset_));
    if (sent.is_pending()) return pending;
    if (!sent->has_value()) return IoResult<void>(tl::unexpected(std::move(sent->error())));
    write_offset_ += **sent;
  }
  write_buffer_.clear();
  write_offset_ = 0;
  return IoResult<void>{};
}

PollIo<std::size_t> TcpStream::poll_write(Context& cx, ByteView bytes) {
  if (bytes.empty()) return IoResult<std::size_t>(0);
  // A large write is a whole message already: it goes out as it is, without a copy.
  if (buffered() == 0 && bytes.size() >= kDirectWriteSize) return send_now(cx, bytes);
  if (buffered() + bytes.size() > kWriteBufferCapacity) {
    auto drained = drain(cx);
    if (drained.is_ready() && !drained->has_value()) return IoResult<std::size_t>(tl::unexpected(std::move(drained->error())));
    if (drained.is_pending()) return pending;
    if (bytes.size() >= kWriteBufferCapacity) return send_now(cx, bytes);
  }
  if (write_offset_ > 0 && write_offset_ == write_buffer_.size()) {
    write_buffer_.clear();
    write_offset_ = 0;
  }
  append(write_buffer_, bytes);
  return IoResult<std::size_t>(bytes.size());
}

PollIo<std::size_t> TcpStream::poll_write_vectored(Context& cx, std::span<const ByteView> buffers) {
  std::size_t total = 0;
  for (auto buffer : buffers) total += buffer.size();
  if (total == 0) return IoResult<std::size_t>(0);
  if (buffered() + total <= kWriteBufferCapacity) {
    for (auto buffer : buffers) append(write_buffer_, buffer);
    return IoResult<std::size_t>(total);
  }
  auto drained = drain(cx);
  if (drained.is_pending()) return pending;
  if (!drained->has_value()) return IoResult<std::size_t>(tl::unexpected(std::move(drained->error())));
  std::array<iovec, kMaxIovecs> vectors{};
  std::size_t count = 0;
  for (auto buffer : buffers) {
    if (buffer.empty()) continue;
    if (count == vectors.size()) break;
    vectors[count++] = iovec{const_cast<std::uint8_t*>(buffer.data()), buffer.size()};
  }
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = count;
  int fd = socket_.fd();
  return io_call(
      cx, [&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL); },
      [&](Context& c) { return socket_.await_writable(c); });
}

PollIo<void> TcpStream::poll_flush(Context& cx) { return drain(cx); }

PollIo<void> TcpStream::poll_close(Context& cx) {
  auto drained = drain(cx);
  if (drained.is_pending() || !drained->has_value()) return drained;
  if (::shutdown(socket_.fd(), SHUT_WR) != 0 && errno != ENOTCONN) return IoResult<void>(tl::unexpected(last_os_error()));
  write_shut_ = true;
  return IoResult<void>{};
}

}  // namespace corvetail::p2p
