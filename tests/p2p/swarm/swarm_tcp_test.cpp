// Two swarms over the real TCP pipeline on 127.0.0.1: dial, accept, close.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "../transports/tcp/io_loop.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "test_behaviour.hpp"

namespace corvetail::p2p {
namespace {

using testing::TestBehaviour;
using TestSwarm = Swarm<TestBehaviour>;
using Event = TestSwarm::Event;

struct TcpNode {
  TcpNode(asio::io_context& io, const std::string& name) {
    PnetKey key;
    key.bytes.fill(7);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto transport = make_tcp_pipeline(io, asio_timer_source(io), TcpPipelineConfig{key, *noise, yamux::Config{}});
    swarm = std::make_unique<TestSwarm>(std::move(transport), TestBehaviour(name), id,
                                        SwarmConfig::with_runtime_executor(io));
  }
  template <class T>
  std::vector<T*> all() {
    std::vector<T*> found;
    for (auto& event : events) {
      if (auto* e = event.template get<T>()) found.push_back(e);
    }
    return found;
  }
  void drain(Context& cx) {
    for (auto event = swarm->poll(cx); event.is_ready(); event = swarm->poll(cx)) events.push_back(event.take());
  }

  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<TestSwarm> swarm;
  std::vector<Event> events;
};

TEST(SwarmTcpTest, DialAcceptAndCloseOverLoopback) {
  asio::io_context io;
  TcpNode a(io, "a"), b(io, "b");
  auto until = [&](auto done) {
    return testing::poll_until(io, [&](Context& cx) -> Poll<bool> {
      a.drain(cx);
      b.drain(cx);
      if (done()) return true;
      return pending;
    });
  };

  ASSERT_TRUE(b.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
  ASSERT_TRUE(until([&] { return !b.all<Event::NewListenAddr>().empty(); }));
  const Multiaddr address = b.all<Event::NewListenAddr>().front()->address;

  ASSERT_TRUE(a.swarm->dial(dial_opts::DialOpts::peer(b.id, {address})));
  ASSERT_TRUE(until([&] {
    return !a.all<Event::ConnectionEstablished>().empty() && !b.all<Event::ConnectionEstablished>().empty();
  }));
  EXPECT_EQ(a.all<Event::ConnectionEstablished>().front()->peer_id, b.id);
  EXPECT_EQ(b.all<Event::ConnectionEstablished>().front()->peer_id, a.id);
  EXPECT_EQ(b.all<Event::IncomingConnection>().size(), 1u);

  EXPECT_TRUE(a.swarm->disconnect_peer_id(b.id));
  ASSERT_TRUE(until([&] {
    return !a.all<Event::ConnectionClosed>().empty() && !b.all<Event::ConnectionClosed>().empty();
  }));
  EXPECT_EQ(a.all<Event::ConnectionClosed>().front()->num_established, 0u);
  EXPECT_FALSE(a.swarm->is_connected(b.id));
}

}  // namespace
}  // namespace corvetail::p2p
