// The TCP transport over loopback: listening, dialing, refusals, removing listeners and the
// order of its events.
#include <gtest/gtest.h>

#include "io_loop.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/transports/tcp/transport.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

using Event = TcpTransport::Event;
using testing::poll_until;

struct TcpTransportFixture : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  int watchers_made = 0;
  TcpTransport transport{io, TcpConfig::node_default(), timers, [this]() -> IoResult<std::unique_ptr<IfWatcher>> {
                           ++watchers_made;
                           return tl::unexpected(IoError(IoErrorKind::Unsupported, "no watcher in this test"));
                         }};
  CountingWaker waker;
  Context cx = waker.context();

  Event next_event() {
    auto event = poll_until(io, [&](Context& c) { return transport.poll(c); });
    EXPECT_TRUE(event);
    return std::move(*event);
  }
  Multiaddr listen(ListenerId id) {
    EXPECT_TRUE(transport.listen_on(id, addr("/ip4/127.0.0.1/tcp/0")));
    Event event = next_event();
    return std::get<Event::NewAddress>(event.value).listen_addr;
  }
  StreamBox dial(const Multiaddr& address, DialOpts options = {}) {
    auto dialing = transport.dial(address, options);
    EXPECT_TRUE(dialing);
    auto connected = poll_until(io, [&](Context& c) { return (*dialing)->poll(c); });
    EXPECT_TRUE(connected && connected->has_value());
    return std::move(connected->value());
  }
  StreamBox accept() {
    Event event = next_event();
    auto* incoming = std::get_if<Event::Incoming>(&event.value);
    EXPECT_TRUE(incoming);
    return std::move(incoming->upgrade->poll(cx)->value());
  }
  std::string read_exactly(AsyncStream& stream, std::size_t size) {
    std::string out;
    std::uint8_t buffer[256];
    while (out.size() < size) {
      auto got = poll_until(io, [&](Context& c) {
        return stream.poll_read(c, MutableByteSpan(buffer, std::min(sizeof(buffer), size - out.size())));
      });
      if (!got || !got->has_value() || **got == 0) break;
      out.append(reinterpret_cast<char*>(buffer), **got);
    }
    return out;
  }
};

TEST_F(TcpTransportFixture, ListeningOnASpecificIpAnnouncesTheChosenPortOnce) {
  ListenerId id = ListenerId::next();
  Multiaddr address = listen(id);
  auto socket_address = tcp_multiaddr_to_socketaddr(address);
  ASSERT_TRUE(socket_address);
  EXPECT_EQ(ip_to_string(socket_address->ip), "127.0.0.1");
  EXPECT_NE(socket_address->port, 0);
  EXPECT_TRUE(transport.poll(cx).is_pending());
  EXPECT_EQ(watchers_made, 0);
}

TEST_F(TcpTransportFixture, RefusesAddressesItCannotUse) {
  const char* neither[] = {"/dns4/example.com/tcp/4001", "/ip4/10.0.0.2/udp/4001", "/ip4/10.0.0.2/tcp/4001/ws",
                           "/ip4/10.0.0.2/tcp/1/tcp/2", "/tcp/4001"};
  for (const char* text : neither) {
    auto listening = transport.listen_on(ListenerId::next(), addr(text));
    ASSERT_FALSE(listening) << text;
    EXPECT_TRUE(listening.error().is_not_supported());
    EXPECT_EQ(listening.error().address(), addr(text));
    auto dialing = transport.dial(addr(text), {});
    ASSERT_FALSE(dialing) << text;
    EXPECT_TRUE(dialing.error().is_not_supported());
  }
  for (const char* text : {"/ip4/10.0.0.2/tcp/0", "/ip4/0.0.0.0/tcp/4001", "/ip6/::/tcp/4001"}) {
    auto dialing = transport.dial(addr(text), {});
    ASSERT_FALSE(dialing) << text;
    EXPECT_TRUE(dialing.error().is_not_supported()) << text;
  }
}

TEST_F(TcpTransportFixture, AFailingInterfaceWatcherFailsTheListen) {
  auto listening = transport.listen_on(ListenerId::next(), addr("/ip4/0.0.0.0/tcp/0"));
  ASSERT_FALSE(listening);
  EXPECT_FALSE(listening.error().is_not_supported());
  EXPECT_EQ(listening.error().error().kind(), IoErrorKind::Unsupported);
  EXPECT_EQ(watchers_made, 1);
  EXPECT_TRUE(transport.poll(cx).is_pending());
}

TEST_F(TcpTransportFixture, DialedAndAcceptedStreamsCarryBytesBothWays) {
  Multiaddr address = listen(ListenerId::next());
  for (PortUse port_use : {PortUse::New, PortUse::Reuse}) {
    StreamBox dialed = dial(address.with(proto::P2p{PeerId::random()}), DialOpts{Endpoint::Dialer, port_use});
    StreamBox accepted = accept();
    ASSERT_TRUE(dialed && accepted);

    ASSERT_EQ(**dialed->poll_write(cx, as_bytes("ping")), 4u);
    ASSERT_TRUE(dialed->poll_flush(cx)->has_value());
    EXPECT_EQ(read_exactly(*accepted, 4), "ping");
    ASSERT_EQ(**accepted->poll_write(cx, as_bytes("pong!")), 5u);
    ASSERT_TRUE(accepted->poll_flush(cx)->has_value());
    EXPECT_EQ(read_exactly(*dialed, 5), "pong!");

    // Closing ends the peer's reading direction only.
    ASSERT_TRUE(dialed->poll_close(cx)->has_value());
    EXPECT_EQ(read_exactly(*accepted, 1), "");
    ASSERT_EQ(**accepted->poll_write(cx, as_bytes("late")), 4u);
    ASSERT_TRUE(accepted->poll_close(cx)->has_value());  // closing flushes
    EXPECT_EQ(read_exactly(*dialed, 4), "late");
  }
}

TEST_F(TcpTransportFixture, APeerThatStopsReadingStopsOurWritesAfterBoundedBuffering) {
  Multiaddr address = listen(ListenerId::next());
  StreamBox dialed = dial(address);
  StreamBox accepted = accept();  // never read
  Bytes chunk(16 * 1024, 0x5a);
  std::size_t accepted_bytes = 0;
  for (int i = 0; i < 100000; ++i) {
    auto wrote = dialed->poll_write(cx, chunk);
    if (wrote.is_pending()) break;
    ASSERT_TRUE(wrote->has_value());
    accepted_bytes += **wrote;
  }
  // Our 64 KiB buffer plus what the kernel holds on both ends, far below what was offered.
  EXPECT_LT(accepted_bytes, std::size_t{64} * 1024 * 1024);
  EXPECT_TRUE(dialed->poll_flush(cx).is_pending());
}

TEST_F(TcpTransportFixture, DialingAPortNobodyListensOnFailsWithTheSystemsError) {
  ListenerId id = ListenerId::next();
  Multiaddr address = listen(id);
  ASSERT_TRUE(transport.remove_listener(id));
  ASSERT_TRUE(std::holds_alternative<Event::ListenerClosed>(next_event().value));
  EXPECT_TRUE(transport.poll(cx).is_pending());
  EXPECT_FALSE(transport.remove_listener(id));  // the listener ended and its socket is gone

  auto dialing = transport.dial(address, {});
  ASSERT_TRUE(dialing);
  auto failed = poll_until(io, [&](Context& c) { return (*dialing)->poll(c); });
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error().kind(), IoErrorKind::ConnectionRefused);
}

TEST_F(TcpTransportFixture, RemovingAListenerClosesItOnce) {
  ListenerId id = ListenerId::next();
  listen(id);
  EXPECT_FALSE(transport.remove_listener(ListenerId::next()));
  EXPECT_TRUE(transport.remove_listener(id));
  EXPECT_TRUE(transport.remove_listener(id));
  Event closed = next_event();
  auto* event = std::get_if<Event::ListenerClosed>(&closed.value);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->listener_id, id);
  EXPECT_TRUE(event->reason.has_value());
  EXPECT_TRUE(transport.remove_listener(id));  // still in the set until its stream has ended
  EXPECT_TRUE(transport.poll(cx).is_pending());
  EXPECT_FALSE(transport.remove_listener(id));
}

TEST_F(TcpTransportFixture, QueuedEventsComeBeforeListenerEventsInTheirOrder) {
  ListenerId first = ListenerId::next(), second = ListenerId::next();
  Multiaddr address = listen(first);
  auto dialing = transport.dial(address, {});
  ASSERT_TRUE(poll_until(io, [&](Context& c) { return (*dialing)->poll(c); }));
  ASSERT_TRUE(transport.listen_on(second, addr("/ip4/127.0.0.1/tcp/0")));
  ListenerId third = ListenerId::next();
  ASSERT_TRUE(transport.listen_on(third, addr("/ip4/127.0.0.1/tcp/0")));

  EXPECT_EQ(std::get<Event::NewAddress>(next_event().value).listener_id, second);
  EXPECT_EQ(std::get<Event::NewAddress>(next_event().value).listener_id, third);
  EXPECT_EQ(std::get<Event::Incoming>(next_event().value).listener_id, first);
}

}  // namespace
}  // namespace corvetail::p2p
