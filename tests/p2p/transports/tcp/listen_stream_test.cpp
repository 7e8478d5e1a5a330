// The events of one TCP listener: interface events filtered by family, the pause after an
// error, closing, the heartbeat and the spin warnings, and accepted connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>

#include "../../core/log_capture.hpp"
#include "io_loop.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/transports/tcp/listen_stream.hpp"
#include "p2p/transports/tcp/os_error.hpp"
#include "p2p/transports/tcp/tcp_socket.hpp"

namespace corvetail::p2p {
namespace {

using ListenEvent = TcpListenStream::Event;

// Stands in for the system's interface watcher by replaying queued results in order, errors
// included. With an empty queue it answers pending and ignores the context, so events added later
// wake nobody: a test has to poll again itself.
class ScriptedWatcher final : public IfWatcher {
 public:
  // Shared between fixture and watcher, because the watcher moves into the listener while the test
  // still has to queue events.
  struct Script {
    std::deque<IoResult<IfEvent>> events;
  };
  explicit ScriptedWatcher(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Poll<IoResult<IfEvent>> poll_next(Context&) override {
    if (script_->events.empty()) return pending;
    auto event = std::move(script_->events.front());
    script_->events.pop_front();
    return event;
  }

 private:
  std::shared_ptr<Script> script_;
};

IfEvent up(IpAddress ip, std::uint8_t prefix) { return IfEvent{IfEvent::Kind::Up, {ip, prefix}}; }
IfEvent down(IpAddress ip, std::uint8_t prefix) { return IfEvent{IfEvent::Kind::Down, {ip, prefix}}; }
const IpAddress kLan = proto::Ip4{{192, 168, 1, 5}};
const IpAddress kLinkLocal = proto::Ip6{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

// Time moves only when a test advances `timers`, so pauses are exact and cost no real waiting.
// `io` is a member and the listeners are locals of the test bodies, so it outlives the sockets
// registered with it. `waker` has to stay declared before `cx`, which is made from it.
struct ListenStreamFixture : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  std::shared_ptr<ScriptedWatcher::Script> script = std::make_shared<ScriptedWatcher::Script>();
  CountingWaker waker;
  Context cx = waker.context();
  ListenerId id = ListenerId::next();

  // Builds a listener on a real loopback socket. Port 0 lets the kernel pick a free port, so tests
  // read it back from `listen_addr()` and never assume one. Checks here are EXPECT because ASSERT
  // works only in functions returning void.
  TcpListenStream make(std::unique_ptr<IfWatcher> watcher) {
    SocketAddr loopback{proto::Ip4{{127, 0, 0, 1}}, 0};
    auto fd = tcp_create_socket(TcpConfig{}, loopback, PortUse::Reuse);
    EXPECT_TRUE(fd);
    sockaddr_storage storage;
    unsigned length = to_sockaddr(loopback, storage);
    EXPECT_EQ(::bind(fd->get(), reinterpret_cast<sockaddr*>(&storage), length), 0);
    EXPECT_EQ(::listen(fd->get(), 16), 0);
    // The descriptor moves away here, so bind and listen have to come first.
    auto socket = FdReadiness::register_fd(io, std::move(*fd));
    auto stream = TcpListenStream::make(id, std::move(*socket), std::move(watcher), timers, io);
    EXPECT_TRUE(stream);
    return std::move(*stream);
  }
  TcpListenStream make_watched() { return make(std::make_unique<ScriptedWatcher>(script)); }

  // The address a listener should announce for an interface: the interface's IP with the
  // listener's own port, not a port from the event.
  Multiaddr at_port(const IpAddress& ip, const TcpListenStream& listener) {
    return tcp_ip_to_multiaddr(ip, listener.listen_addr().port);
  }
};

// Null in three cases: the poll is pending, the stream has ended, or the event is of another kind.
// The pointer leads into `polled`, so a test that reads the event's fields keeps the poll result
// in a local; a temporary is enough for a bare null check.
template <class T>
const T* as(const Poll<std::optional<ListenEvent>>& polled) {
  if (polled.is_pending() || !*polled) return nullptr;
  return std::get_if<T>(&(**polled).value);
}

TEST_F(ListenStreamFixture, AnnouncesOnlyAddressesOfItsOwnFamily) {
  testing::LogCapture log;
  auto listener = make_watched();
  script->events = {up(kLan, 24), up(kLinkLocal, 64), down(kLan, 24)};

  auto first = listener.poll_next(cx);
  auto* gained = as<ListenEvent::NewAddress>(first);
  ASSERT_TRUE(gained);
  EXPECT_EQ(gained->listener_id, id);
  EXPECT_EQ(gained->listen_addr, at_port(kLan, listener));

  // The IPv6 event is dropped with a warning; the Down of the announced address follows.
  auto second = listener.poll_next(cx);
  auto* lost = as<ListenEvent::AddressExpired>(second);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->listen_addr, gained->listen_addr);
  // The short text shows that nothing else was dropped, the long one pins the exact wording.
  EXPECT_EQ(log.lines_with("evento Up descartado").size(), 1u);
  EXPECT_EQ(log.lines_with("[IF-WATCH-SPIN] evento Up descartado (familia no casa): fe80::1 (listener " + id.debug() + ")")
                .size(),
            1u);
  EXPECT_TRUE(listener.poll_next(cx).is_pending());
}

TEST_F(ListenStreamFixture, AWatcherThatKeepsDeliveringIsReportedWhileThePollGoesOn) {
  testing::LogCapture log;
  auto listener = make_watched();
  // All IPv6, so none can end the poll with an event; the count equals the 10000 iterations named
  // in the expected warning.
  for (int i = 0; i < 10000; ++i) script->events.push_back(i % 2 ? up(kLinkLocal, 64) : down(kLinkLocal, 64));

  EXPECT_TRUE(listener.poll_next(cx).is_pending());  // every event dropped, then the accept waits
  auto spin = log.lines_with("tcp poll_if_addr");
  ASSERT_EQ(spin.size(), 1u);
  EXPECT_NE(spin[0].find("warning [libp2p_tcp] [IF-WATCH-SPIN] tcp poll_if_addr 10000 iters sin ceder (listener " +
                         id.debug() + ")"),
            std::string::npos);
  // Passes 1, 1001, ..., 9001: odd passes are Down events, even ones Up.
  EXPECT_EQ(log.lines_with("descartado").size(), 10u);
  // Same count as above: 1 + 1000k is always odd, so each logged drop is a Down.
  EXPECT_EQ(log.lines_with("evento Down descartado").size(), 10u);
}

TEST_F(ListenStreamFixture, AWatcherErrorPausesTheListenerFor100Ms) {
  auto listener = make_watched();
  // The address is queued behind the error, so a pending poll at 99 ms proves that the pause holds
  // it back, not that the watcher is empty.
  script->events = {tl::unexpected(IoError(IoErrorKind::Other, "watch failed")), up(kLan, 24)};

  auto failed = listener.poll_next(cx);
  auto* error = as<ListenEvent::ListenerError>(failed);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error.to_string(), "watch failed");

  timers->advance(std::chrono::milliseconds(99));
  EXPECT_TRUE(listener.poll_next(cx).is_pending());
  // Counted after the pending poll, so that only a wake caused by the last millisecond can raise
  // it.
  int wakes = waker.count();
  timers->advance(std::chrono::milliseconds(1));
  EXPECT_GT(waker.count(), wakes);  // the pause's timer wakes the task
  EXPECT_TRUE(as<ListenEvent::NewAddress>(listener.poll_next(cx)));
}

TEST_F(ListenStreamFixture, ClosingWhilePausedDeliversListenerClosedAfterThePauseThenEnds) {
  auto listener = make_watched();
  script->events = {tl::unexpected(IoError(IoErrorKind::Other, "watch failed"))};
  ASSERT_TRUE(as<ListenEvent::ListenerError>(listener.poll_next(cx)));

  listener.close();
  listener.close();  // closing twice changes nothing
  // Closing does not cut the pause short: the closed event is due only once the timer has run out.
  EXPECT_TRUE(listener.poll_next(cx).is_pending());
  timers->advance(TcpListenStream::kSleepOnError);
  auto closed = listener.poll_next(cx);
  auto* event = as<ListenEvent::ListenerClosed>(closed);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->reason.has_value());
  // Ready with an empty optional marks the end of the stream, unlike pending, which would promise
  // more.
  auto ended = listener.poll_next(cx);
  ASSERT_TRUE(ended.is_ready());
  EXPECT_FALSE(*ended);
}

TEST_F(ListenStreamFixture, ClosingWakesTheLastEmptyPoll) {
  // Without a watcher there are no interface events, so the poll is left waiting on the accept
  // alone.
  auto listener = make(nullptr);
  EXPECT_TRUE(listener.poll_next(cx).is_pending());
  int wakes = waker.count();
  listener.close();
  EXPECT_GT(waker.count(), wakes);
  EXPECT_TRUE(as<ListenEvent::ListenerClosed>(listener.poll_next(cx)));
}

TEST_F(ListenStreamFixture, HeartbeatEvery500PollsCountsTheEmptyAccepts) {
  testing::LogCapture log;
  auto listener = make(nullptr);
  // Nobody connects, so each poll finds an empty accept queue. The beat comes before its own
  // poll's accept is counted: poll 500 reports 499 empty accepts, poll 1000 reports 999.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(listener.poll_next(cx).is_pending());
  auto beats = log.lines_with("TCP listener heartbeat");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_NE(beats[0].find("info [libp2p_tcp] TCP listener heartbeat listen_addr=127.0.0.1:" +
                          std::to_string(listener.listen_addr().port) + " poll_count=500 accept_pending=499"),
            std::string::npos);
  EXPECT_NE(beats[1].find("poll_count=1000 accept_pending=999"), std::string::npos);
}

TEST_F(ListenStreamFixture, AcceptsAConnectionWithBothAddresses) {
  auto listener = make(nullptr);
  EXPECT_TRUE(listener.poll_next(cx).is_pending());
  auto client = tcp_create_socket(TcpConfig{}, listener.listen_addr(), PortUse::New);
  ASSERT_TRUE(client);
  sockaddr_storage storage;
  unsigned length = to_sockaddr(listener.listen_addr(), storage);
  ::connect(client->get(), reinterpret_cast<sockaddr*>(&storage), length);  // in progress or done
  // Read after the connect, which is what gives the unbound client its address and port.
  auto client_addr = socket_local_address(client->get());
  ASSERT_TRUE(client_addr);

  // The listener has already polled empty, so the connection's readiness has to come through `io`,
  // which this helper runs between polls.
  auto incoming = testing::poll_until(io, [&](Context& c) { return listener.poll_next(c); });
  // The outer optional is empty when the time bound passed, the inner one when the stream ended.
  ASSERT_TRUE(incoming && *incoming);
  auto* event = std::get_if<ListenEvent::Incoming>(&(**incoming).value);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->local_addr, tcp_ip_to_multiaddr(listener.listen_addr().ip, listener.listen_addr().port));
  EXPECT_EQ(event->send_back_addr, tcp_ip_to_multiaddr(client_addr->ip, client_addr->port));
  // An accepted connection needs no further steps, so its upgrade is ready on the first poll.
  auto upgrade = event->upgrade->poll(cx);
  ASSERT_TRUE(upgrade.is_ready() && upgrade->has_value());
}

TEST_F(ListenStreamFixture, TheSystemWatcherAnnouncesLoopbackOfThisMachine) {
  auto watcher = make_netlink_if_watcher(io);
  ASSERT_TRUE(watcher) << watcher.error().to_string();
  auto listener = make(std::move(*watcher));
  Multiaddr loopback = at_port(proto::Ip4{{127, 0, 0, 1}}, listener);
  bool seen = false;
  // `io` is never run here, so the addresses present at the start have to be available from the
  // watcher at once. Other interfaces may come first, in any order; 256 bounds the search.
  for (int i = 0; i < 256 && !seen; ++i) {
    auto polled = listener.poll_next(cx);
    if (polled.is_pending()) break;
    auto* gained = as<ListenEvent::NewAddress>(polled);
    ASSERT_TRUE(gained);
    seen = gained->listen_addr == loopback;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace corvetail::p2p
