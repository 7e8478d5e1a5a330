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

class RelayLoopbackTest : public ::testing::Test {
 protected:
  RelayLoopbackTest() : r(io, relay_server), a(io, relay_client), b(io, relay_client) {}

  template <class Done>
  bool until(Done done) {
    return static_cast<bool>(loopback::drive(io, done, r, a, b));
  }
  /// R listens on loopback and A reserves at R; `through_relay` is then A's address at R.
  void reserve_a_at_the_relay() {
    ASSERT_TRUE(r.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
    ASSERT_TRUE(until([&] { return !r.all<RelayNode::Event::NewListenAddr>().empty(); }));
    relay_addr = r.all<RelayNode::Event::NewListenAddr>().front()->address;
    r.swarm->add_external_address(relay_addr);  // what the relay hands out in its reservations

    ASSERT_TRUE(a.swarm->listen_on(relay_addr.with(proto::P2p{r.id}).with(proto::P2pCircuit{})));
    ASSERT_TRUE(until([&] { return !a.all<ClientNode::Event::NewListenAddr>().empty(); }))
        << "A got no address through the relay";
    through_relay = a.all<ClientNode::Event::NewListenAddr>().front()->address;
  }
  bool b_relayed_to_a() {
    for (auto* e : b.all<ClientNode::Event::ConnectionEstablished>()) {
      if (e->peer_id == a.id && e->endpoint.is_relayed()) return true;
    }
    return false;
  }
  std::string b_dial_errors() {
    std::string why;
    for (auto* e : b.all<ClientNode::Event::OutgoingConnectionError>()) why += " " + e->error.debug();
    return why;
  }

  asio::io_context io;
  RelayNode r;
  ClientNode a, b;
  Multiaddr relay_addr, through_relay;
};

TEST_F(RelayLoopbackTest, ANodeReservedAtARelayIsReachedThroughACircuit) {
  ASSERT_NO_FATAL_FAILURE(reserve_a_at_the_relay());
  Multiaddr expected = relay_addr.with(proto::P2p{r.id}).with(proto::P2pCircuit{});
  expected.push(proto::P2p{a.id});
  EXPECT_EQ(through_relay, expected);

  ASSERT_TRUE(b.swarm->dial(dial_opts::DialOpts::peer(a.id, {through_relay})));
  // Neither side has a protocol that keeps the connection open, so B lets it go right after;
  // its Noise handshake has verified A's identity over the circuit by then.
  ASSERT_TRUE(until([&] { return b_relayed_to_a(); })) << "no connection from B to A through the circuit"
                                                       << b_dial_errors();
  auto inbound = [&] {
    for (auto* e : a.all<ClientNode::Event::Behaviour>()) {
      if (auto* circuit = std::get_if<client::InboundCircuitEstablished>(&e->event)) return circuit->src_peer_id == b.id;
    }
    return false;
  };
  EXPECT_TRUE(inbound());
}

// As at a start that dials the relay and a saved circuit address together: the circuit's own
// dial of the relay is turned down while B's dial of the relay is under way, and the circuit
// waits for that connection instead of failing.
TEST_F(RelayLoopbackTest, ACircuitAskedWhileTheRelayIsBeingDialedGoesOverThatConnection) {
  ASSERT_NO_FATAL_FAILURE(reserve_a_at_the_relay());
  auto relay_dial = dial_opts::DialOpts::peer(r.id, {relay_addr});
  const ConnectionId relay_connection = relay_dial.connection_id;
  ASSERT_TRUE(b.swarm->dial(std::move(relay_dial)));
  ASSERT_TRUE(b.swarm->dial(dial_opts::DialOpts::peer(a.id, {through_relay})));

  until([&] { return b_relayed_to_a() || !b.all<ClientNode::Event::OutgoingConnectionError>().empty(); });
  ASSERT_TRUE(b_relayed_to_a()) << "no connection from B to A through the circuit" << b_dial_errors();
  std::vector<ConnectionId> to_relay;
  for (auto* e : b.all<ClientNode::Event::ConnectionEstablished>()) {
    if (e->peer_id == r.id) to_relay.push_back(e->connection_id);
  }
  EXPECT_EQ(to_relay, std::vector<ConnectionId>{relay_connection}) << "the circuit did not use B's own relay dial";
}

}  // namespace
}  // namespace corvetail::p2p::relay
