// A yamux connection over a real loopback TCP socket, closed by its owner right after it wrote
// and finished a large answer, while the peer still had most of the tail to read: the peer must
// get every byte and the FIN, and the closed socket must go once the peer ends its side or the
// linger bound passes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/muxers/yamux/lib.hpp"
#include "p2p/transports/tcp/tcp_stream.hpp"
#include "tests/p2p/transports/tcp/io_loop.hpp"

namespace corvetail::p2p {
namespace {

using testing::poll_until;
using testing::run_until;

constexpr std::size_t kBodySize = 4 * 1024 * 1024;

/// Bytes our kernel still holds for the peer: unsent, or sent and not acknowledged.
int unsent_bytes(int fd) {
  int count = 0;
  ::ioctl(fd, SIOCOUTQ, &count);
  return count;
}

/// A connected pair on 127.0.0.1, both non-blocking. The writer's kernel sends at most
/// `kLinkRate`, so what the writer has written waits in its kernel as it does on a slow link.
struct LoopbackPair {
  UniqueFd writer, reader;
};

constexpr unsigned kLinkRate = 16 * 1024 * 1024;  // bytes per second

LoopbackPair loopback_pair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd reader(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(reader.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  UniqueFd writer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_EQ(::setsockopt(writer.get(), SOL_SOCKET, SO_MAX_PACING_RATE, &kLinkRate, sizeof kLinkRate), 0);
  for (int fd : {writer.get(), reader.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return {std::move(writer), std::move(reader)};
}

struct YamuxOverTcp : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  int writer_fd = -1;
  std::optional<yamux::Muxer> writer, reader;
  Bytes body = Bytes(kBodySize);

  YamuxOverTcp() {
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  }

  void connect() {
    LoopbackPair pair = loopback_pair();
    ASSERT_TRUE(pair.writer && pair.reader);
    writer_fd = pair.writer.get();
    writer.emplace(tcp_stream(std::move(pair.writer)), yamux::Config{}, yamux::Mode::Server);
    reader.emplace(tcp_stream(std::move(pair.reader)), yamux::Config{}, yamux::Mode::Client);
  }

  StreamBox tcp_stream(UniqueFd fd) {
    auto registered = FdReadiness::register_fd(io, std::move(fd));
    EXPECT_TRUE(registered);
    return std::make_unique<TcpStream>(std::move(*registered), io, timers);
  }

  /// Pending tasks on `io`: here only lingering sockets are spawned.
  std::size_t lingering() { return task_polls(io).size(); }
};

TEST_F(YamuxOverTcp, ASlowReaderGetsAWholeAnswerFromAConnectionClosedRightAfterIt) {
  struct Case {
    const char* name;
    bool reader_ends_its_side;  // otherwise the linger bound ends the closed socket
  };
  for (const Case& c : {Case{"the reader ends its side", true}, Case{"the reader keeps its side open", false}}) {
    SCOPED_TRACE(c.name);
    connect();
    // The reader asks; the writer answers with the whole body and finishes the stream, while the
    // reader reads as it comes.
    auto opened = poll_until(io, [&](Context& cx) { return reader->poll_outbound(cx); });
    ASSERT_TRUE(opened && *opened);
    StreamBox request = std::move(opened->value());
    auto asked = poll_until(io, [&](Context& cx) { return request->poll_close(cx); });
    ASSERT_TRUE(asked && *asked);
    StreamBox answer;
    std::size_t written = 0;
    Bytes received;
    Bytes buffer(16 * 1024);
    auto read_arrived = [&](Context& cx) {
      for (;;) {
        auto got = request->poll_read(cx, buffer);
        if (got.is_pending() || !*got || **got == 0) return;
        received.insert(received.end(), buffer.begin(), buffer.begin() + **got);
      }
    };
    auto answered = poll_until(io, [&](Context& cx) -> Poll<bool> {
      (void)reader->poll(cx);
      read_arrived(cx);
      if (!answer) {
        auto inbound = writer->poll_inbound(cx);
        if (inbound.is_pending()) return pending;
        if (!*inbound) return false;
        answer = std::move(**inbound);
      }
      (void)writer->poll(cx);
      while (written < body.size()) {
        auto wrote = answer->poll_write(cx, ByteView(body).subspan(written));
        if (wrote.is_pending()) return pending;
        if (!*wrote) return false;
        written += **wrote;
      }
      auto closed = answer->poll_close(cx);
      if (closed.is_pending()) return pending;
      return closed->has_value();
    });
    ASSERT_TRUE(answered && *answered);
    answer.reset();
    // The reader sends something the closing side will not read (a new request) and its
    // application stops reading; the writer's owner closes the connection at once, as the
    // duplicate prune does once the answer's stream is gone.
    auto another = poll_until(io, [&](Context& cx) { return reader->poll_outbound(cx); });
    ASSERT_TRUE(another && *another);
    auto closed = poll_until(io, [&](Context& cx) {
      (void)reader->poll(cx);
      return writer->poll_close(cx);
    });
    ASSERT_TRUE(closed && *closed);
    // The fault needs a good part of the answer still in our kernel when the socket goes.
    ASSERT_GT(unsent_bytes(writer_fd), 64 * 1024);
    writer.reset();

    auto ended = poll_until(io, [&](Context& cx) -> Poll<IoResult<std::size_t>> {
      auto got = request->poll_read(cx, buffer);
      if (got.is_pending()) return pending;
      if (*got && **got > 0) {
        received.insert(received.end(), buffer.begin(), buffer.begin() + **got);
        cx.waker().wake();
        return pending;
      }
      return got.take();
    });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->has_value()) << ended->error().to_string();
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);

    EXPECT_EQ(lingering(), 1u);
    if (c.reader_ends_its_side) {
      request.reset();
      another->value().reset();
      reader.reset();
    } else {
      timers->advance(TcpStream::kLingerBound);
    }
    EXPECT_TRUE(run_until(io, [&] { return lingering() == 0; }));
    reader.reset();
  }
}

}  // namespace
}  // namespace corvetail::p2p
