// Swarms over the real TCP pipeline on 127.0.0.1: dial, accept, close; and a peer that gets in
// while another address floods the listener with connections that never finish their set-up.
#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../core/log_capture.hpp"
#include "../transports/tcp/io_loop.hpp"
#include "p2p/core/log_budget.hpp"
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
  TcpNode(asio::io_context& io, const std::string& name, std::optional<ConnectionLimitsConfig> limits = std::nullopt) {
    PnetKey key;
    key.bytes.fill(7);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto transport = make_tcp_pipeline(io, asio_timer_source(io), TcpPipelineConfig{key, *noise, yamux::Config{}});
    swarm = std::make_unique<TestSwarm>(std::move(transport), TestBehaviour(name, limits), id,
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

// Connections from 127.0.0.2 that are opened and then left silent.
class SilentFlood {
 public:
  SilentFlood(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = inet_addr("127.0.0.2");
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(port);
      target.sin_addr.s_addr = inet_addr("127.0.0.1");
      if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0 &&
          ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0) {
        ++connected_;
      }
      fds_.push_back(fd);
    }
  }
  ~SilentFlood() {
    for (int fd : fds_) ::close(fd);
  }
  int connected() const { return connected_; }

 private:
  std::vector<int> fds_;
  int connected_ = 0;
};

TEST(SwarmTcpTest, PeerConnectsWhileOneAddressFloodsTheListener) {
  testing::LogCapture log;
  asio::io_context io;
  // The main swarm's inbound limits: 64 pending in all, 8 from one IP address.
  TcpNode listener(io, "listener", ConnectionLimitsConfig{64, 32, 256, 256, std::nullopt, std::nullopt, 8});
  TcpNode peer(io, "peer");
  auto until = [&](auto done) {
    return testing::poll_until(io, [&](Context& cx) -> Poll<bool> {
      listener.drain(cx);
      peer.drain(cx);
      if (done()) return true;
      return pending;
    });
  };
  ASSERT_TRUE(listener.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
  ASSERT_TRUE(until([&] { return !listener.all<Event::NewListenAddr>().empty(); }));
  const Multiaddr address = listener.all<Event::NewListenAddr>().front()->address;
  const auto port = std::get<proto::Tcp>(*std::next(address.begin())).port;

  constexpr int kFlood = 200;
  SilentFlood flood(port, kFlood);
  ASSERT_EQ(flood.connected(), kFlood) << "the flood needs 127.0.0.2 on the loopback interface";
  ASSERT_TRUE(until([&] {
    return listener.all<Event::IncomingConnection>().size() + listener.all<Event::IncomingConnectionError>().size() >=
           kFlood;
  }));

  // Well inside the 10 s the flood's connections hold their set-up slots.
  ASSERT_TRUE(peer.swarm->dial(dial_opts::DialOpts::peer(listener.id, {address})));
  ASSERT_TRUE(until([&] { return listener.swarm->is_connected(peer.id) && peer.swarm->is_connected(listener.id); }))
      << "the peer could not connect during the flood";
  EXPECT_LE(log.lines_with("TCP accept produced inbound stream").size(), static_cast<std::size_t>(kLogBudgetLines));
}

}  // namespace
}  // namespace corvetail::p2p
