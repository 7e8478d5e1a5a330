/*
 * Checks the in-memory transport by hand-polling a server and a client that meet on one shared
 * network. Listening, dialing and removal show up as events from the server's poll, and the
 * streams on both ends come out of futures.
 */
#include "p2p/transports/memory/memory_transport.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

// Member order matters: the network must exist before the transports that take it, and the waker
// before the context made from it.
struct MemoryFixture : ::testing::Test {
  std::shared_ptr<MemoryNetwork> network = std::make_shared<MemoryNetwork>();
  MemoryTransport server{network}, client{network};
  CountingWaker waker;
  Context cx = waker.context();
};

TEST_F(MemoryFixture, ListensDialsAndHandsOutTheAcceptedStream) {
  ListenerId id = ListenerId::next();
  ASSERT_TRUE(server.listen_on(id, addr("/ip4/127.0.0.1/tcp/0")));
  auto event = server.poll(cx).take();
  Multiaddr bound = std::get<MemoryTransport::Event::NewAddress>(event.value).listen_addr;
  // Port 0 asks for a free port, so the event must carry the assigned address; the client has to
  // dial that one.
  EXPECT_NE(bound, addr("/ip4/127.0.0.1/tcp/0"));
  EXPECT_TRUE(server.poll(cx).is_pending());

  auto dialing = client.dial(bound, {});
  ASSERT_TRUE(dialing);
  // The server's last poll was pending and left its waker behind; the dial must wake it exactly
  // once, or a real server would not notice the connection.
  EXPECT_EQ(waker.count(), 1);
  StreamBox dialed = std::move((*dialing)->poll(cx).take().value());
  auto incoming_event = server.poll(cx).take();
  auto& incoming = std::get<MemoryTransport::Event::Incoming>(incoming_event.value);
  EXPECT_EQ(incoming.listener_id, id);
  EXPECT_EQ(incoming.local_addr, bound);
  StreamBox accepted = std::move(incoming.upgrade->poll(cx).take().value());

  write_now(*dialed, "ping");
  EXPECT_EQ(read_available(*accepted), "ping");
}

TEST_F(MemoryFixture, RefusesOtherAddressesAndRefusesConnectionsNobodyListensFor) {
  auto refused = server.listen_on(ListenerId::next(), addr("/ip4/127.0.0.1/udp/1/quic-v1"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_not_supported());
  auto nobody = client.dial(addr("/ip4/127.0.0.1/tcp/5"), {});
  ASSERT_TRUE(nobody);
  // Nobody listening is no reason for dial() itself to fail; the refusal comes out of the future.
  EXPECT_EQ((*nobody)->poll(cx)->error().kind(), IoErrorKind::ConnectionRefused);
}

TEST_F(MemoryFixture, RemovedListenerExpiresItsAddressAndCloses) {
  ListenerId id = ListenerId::next();
  // The poll that follows takes the NewAddress event away, so that the events checked later stem
  // from the removal.
  ASSERT_TRUE(server.listen_on(id, addr("/ip4/127.0.0.1/tcp/7000")));
  (void)server.poll(cx);
  EXPECT_TRUE(server.remove_listener(id));
  EXPECT_FALSE(server.remove_listener(id));
  // The address must expire before the listener is reported closed.
  auto expired = server.poll(cx).take();
  EXPECT_TRUE(std::holds_alternative<MemoryTransport::Event::AddressExpired>(expired.value));
  auto closed = server.poll(cx).take();
  auto& reason = std::get<MemoryTransport::Event::ListenerClosed>(closed.value).reason;
  EXPECT_TRUE(reason.has_value());
  EXPECT_EQ((*client.dial(addr("/ip4/127.0.0.1/tcp/7000"), {}))->poll(cx)->error().kind(),
            IoErrorKind::ConnectionRefused);
}

}  // namespace
}  // namespace corvetail::p2p
