// Three swarms on 127.0.0.1: a relay R, a node A that reserves at R and listens through it, and
// a node B that dials A through the circuit. The Noise handshake between A and B runs over the
// circuit's bytes in both directions, so B's established connection to A shows the circuit
// carries data end to end.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "../../transports/tcp/io_loop.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"
#include "p2p/protocols/relay/server_behaviour.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p::relay {
namespace {

template <class B>
struct Node {
  using Event = typename Swarm<B>::Event;

  template <class MakeBehaviour>
  Node(asio::io_context& io, MakeBehaviour make) {
    PnetKey key;
    key.bytes.fill(7);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto timers = asio_timer_source(io);
    SwarmTransport tcp = make_tcp_pipeline(io, timers, TcpPipelineConfig{key, *noise, yamux::Config{}});
    auto [relayed, behaviour] = make(id, timers, *noise);
    SwarmTransport transport =
        relayed ? swarm_transport(std::move(*relayed), std::move(tcp), timers) : std::move(tcp);
    swarm = std::make_unique<Swarm<B>>(std::move(transport), std::move(behaviour), id,
                                       SwarmConfig::with_runtime_executor(io));
  }
  void drain(Context& cx) {
    for (auto event = swarm->poll(cx); event.is_ready(); event = swarm->poll(cx)) events.push_back(event.take());
  }
  template <class T>
  std::vector<T*> all() {
    std::vector<T*> found;
    for (auto& event : events) {
      if (auto* e = event.template get<T>()) found.push_back(e);
    }
    return found;
  }

  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<Swarm<B>> swarm;
  std::vector<Event> events;
};

using RelayNode = Node<server::Behaviour>;
using ClientNode = Node<client::Behaviour>;

auto relay_server(const PeerId& id, std::shared_ptr<TimerSource> timers, const noise::Config&) {
  return std::pair{std::optional<SwarmTransport>(), server::Behaviour(id, server::default_config(), timers)};
}

auto relay_client(const PeerId& id, std::shared_ptr<TimerSource> timers, const noise::Config& noise) {
  auto parts = client::new_client(id, timers);
  std::optional<SwarmTransport> relayed =
      relayed_pipeline(TransportBox<StreamBox, client::TransportFailure>(std::move(parts.transport)), noise,
                       yamux::Config{});
  return std::pair{std::move(relayed), std::move(parts.behaviour)};
}

TEST(RelayLoopbackTest, ANodeReservedAtARelayIsReachedThroughACircuit) {
  asio::io_context io;
  RelayNode r(io, relay_server);
  ClientNode a(io, relay_client), b(io, relay_client);
  auto until = [&](auto done) {
    return testing::poll_until(io, [&](Context& cx) -> Poll<bool> {
      r.drain(cx);
      a.drain(cx);
      b.drain(cx);
      if (done()) return true;
      return pending;
    });
  };

  ASSERT_TRUE(r.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
  ASSERT_TRUE(until([&] { return !r.all<RelayNode::Event::NewListenAddr>().empty(); }));
  const Multiaddr relay_addr = r.all<RelayNode::Event::NewListenAddr>().front()->address;
  r.swarm->add_external_address(relay_addr);  // what the relay hands out in its reservations

  ASSERT_TRUE(a.swarm->listen_on(relay_addr.with(proto::P2p{r.id}).with(proto::P2pCircuit{})));
  ASSERT_TRUE(until([&] { return !a.all<ClientNode::Event::NewListenAddr>().empty(); }))
      << "A got no address through the relay";
  const Multiaddr through_relay = a.all<ClientNode::Event::NewListenAddr>().front()->address;
  Multiaddr expected = relay_addr.with(proto::P2p{r.id}).with(proto::P2pCircuit{});
  expected.push(proto::P2p{a.id});
  EXPECT_EQ(through_relay, expected);

  ASSERT_TRUE(b.swarm->dial(dial_opts::DialOpts::peer(a.id, {through_relay})));
  auto relayed_to = [](auto& node, const PeerId& peer) {
    for (auto* e : node.template all<typename ClientNode::Event::ConnectionEstablished>()) {
      if (e->peer_id == peer && e->endpoint.is_relayed()) return true;
    }
    return false;
  };
  // Neither side has a protocol that keeps the connection open, so B lets it go right after;
  // its Noise handshake has verified A's identity over the circuit by then.
  ASSERT_TRUE(until([&] { return relayed_to(b, a.id); }))
      << "no connection from B to A through the circuit" << [&] {
           std::string why;
           for (auto* e : b.all<ClientNode::Event::OutgoingConnectionError>()) why += " " + e->error.debug();
           return why;
         }();
  auto inbound = [&] {
    for (auto* e : a.all<ClientNode::Event::Behaviour>()) {
      if (auto* circuit = std::get_if<client::InboundCircuitEstablished>(&e->event)) return circuit->src_peer_id == b.id;
    }
    return false;
  };
  EXPECT_TRUE(inbound());
}

}  // namespace
}  // namespace corvetail::p2p::relay
