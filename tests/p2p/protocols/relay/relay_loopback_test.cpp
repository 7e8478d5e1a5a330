// Three swarms on 127.0.0.1: a relay R, a node A that reserves at R and listens through it, and
// a node B that dials A through the circuit. The Noise handshake between A and B runs over the
// circuit's bytes in both directions, so B's established connection to A shows the circuit
// carries data end to end.
#include <gtest/gtest.h>

#include "loopback_nodes.hpp"

namespace corvetail::p2p::relay {
namespace {

using loopback::Node;
using RelayNode = Node<server::Behaviour>;
using ClientNode = Node<client::Behaviour>;
using loopback::relay_server;
using loopback::relay_client;

TEST(RelayLoopbackTest, ANodeReservedAtARelayIsReachedThroughACircuit) {
  asio::io_context io;
  RelayNode r(io, relay_server);
  ClientNode a(io, relay_client), b(io, relay_client);
  auto until = [&](auto done) { return loopback::drive(io, done, r, a, b); };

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
