#include "p2p/transports/tcp/tcp_stream.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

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

}  // namespace

PollIo<std::size_t> TcpStream::poll_read(Context& cx, MutableByteSpan buffer) {
  if (buffer.empty()) return IoResult<std::size_t>(0);
  int fd = socket_.fd();
  return io_call(
      cx, [&] { return ::recv(fd, buffer.data(), buffer.size(), 0); },
      [&](Context& c) { return socket_.await_readable(c); });
}

PollIo<std::size_t> TcpStream::poll_write(Context& cx, ByteView bytes) {
  if (bytes.empty()) return IoResult<std::size_t>(0);
  int fd = socket_.fd();
  return io_call(
      cx, [&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); },
      [&](Context& c) { return socket_.await_writable(c); });
}

PollIo<std::size_t> TcpStream::poll_write_vectored(Context& cx, std::span<const ByteView> buffers) {
  std::array<iovec, kMaxIovecs> vectors{};
  std::size_t count = 0;
  for (auto buffer : buffers) {
    if (buffer.empty()) continue;
    if (count == vectors.size()) break;
    vectors[count++] = iovec{const_cast<std::uint8_t*>(buffer.data()), buffer.size()};
  }
  if (count == 0) return IoResult<std::size_t>(0);
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = count;
  int fd = socket_.fd();
  return io_call(
      cx, [&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL); },
      [&](Context& c) { return socket_.await_writable(c); });
}

PollIo<void> TcpStream::poll_flush(Context&) { return IoResult<void>{}; }

PollIo<void> TcpStream::poll_close(Context&) {
  if (::shutdown(socket_.fd(), SHUT_WR) != 0 && errno != ENOTCONN) return IoResult<void>(tl::unexpected(last_os_error()));
  return IoResult<void>{};
}

}  // namespace corvetail::p2p
