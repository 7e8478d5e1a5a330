// Hole punching over a real relay circuit on 127.0.0.1: A reserves at the relay R and listens
// on TCP, B reaches A through the circuit. A, which accepted the relayed connection, opens the
// exchange; B answers and dials A's address directly, which works. A's own listener-role dials
// go to an address where nothing listens (port 1): they fail, are retried through fresh
// exchanges and end as AttemptsExceeded. On loopback the two crossing dials could otherwise
// meet as two listeners; this keeps the outcome certain.
#include <gtest/gtest.h>

#include "../relay/loopback_nodes.hpp"
#include "p2p/protocols/dcutr/dcutr_behaviour.hpp"
#include "p2p/swarm/behaviour_select.hpp"

namespace corvetail::p2p::dcutr {
namespace {

using relay::loopback::Node;
using Punching = SelectBehaviour<relay::client::Behaviour, Behaviour>;
using PunchingNode = Node<Punching>;
using RelayNode = Node<relay::server::Behaviour>;

auto punching(const PeerId& id, std::shared_ptr<TimerSource> timers, const noise::Config& noise) {
  auto [relayed, client] = relay::loopback::relay_client(id, timers, noise);
  return std::pair{std::move(relayed), Punching(std::move(client), Behaviour(id, timers))};
}

/// The hole-punching events `node` reported.
std::vector<const Event*> hole_punches(PunchingNode& node) {
  std::vector<const Event*> found;
  for (auto* e : node.all<PunchingNode::Event::Behaviour>()) {
    if (e->event.is_right()) found.push_back(&e->event.right());
  }
  return found;
}

TEST(HolePunchLoopbackTest, ARelayedConnectionGainsADirectOne) {
  asio::io_context io;
  RelayNode r(io, relay::loopback::relay_server);
  PunchingNode a(io, punching), b(io, punching);
  auto until = [&](auto done) { return relay::loopback::drive(io, done, r, a, b); };

  ASSERT_TRUE(r.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
  ASSERT_TRUE(a.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
  ASSERT_TRUE(until([&] {
    return !r.all<RelayNode::Event::NewListenAddr>().empty() && !a.all<PunchingNode::Event::NewListenAddr>().empty();
  }));
  const Multiaddr relay_addr = r.all<RelayNode::Event::NewListenAddr>().front()->address;
  const Multiaddr a_direct = a.all<PunchingNode::Event::NewListenAddr>().front()->address;
  r.swarm->add_external_address(relay_addr);
  // What identify would have told each of them about itself.
  a.swarm->behaviour().second().on_swarm_event(FromSwarm::ExternalAddrCandidate{a_direct});
  const Multiaddr nowhere = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  b.swarm->behaviour().second().on_swarm_event(FromSwarm::ExternalAddrCandidate{nowhere});

  ASSERT_TRUE(a.swarm->listen_on(relay_addr.with(proto::P2p{r.id}).with(proto::P2pCircuit{})));
  auto circuit_listen = [&]() -> std::optional<Multiaddr> {
    for (auto* e : a.all<PunchingNode::Event::NewListenAddr>()) {
      if (e->address.to_string().find("/p2p-circuit") != std::string::npos) return e->address;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(until([&] { return circuit_listen().has_value(); })) << "A got no address through the relay";

  ASSERT_TRUE(b.swarm->dial(dial_opts::DialOpts::peer(a.id, {*circuit_listen()})));
  auto connected = [](PunchingNode& node, const PeerId& peer, bool relayed) {
    for (auto* e : node.all<PunchingNode::Event::ConnectionEstablished>()) {
      if (e->peer_id == peer && e->endpoint.is_relayed() == relayed) return true;
    }
    return false;
  };
  ASSERT_TRUE(until([&] { return connected(b, a.id, true); })) << "no circuit from B to A";
  // B's Noise handshake over the direct TCP connection has verified A's identity by then.
  ASSERT_TRUE(until([&] { return connected(b, a.id, false) && !hole_punches(b).empty(); }))
      << "B never reached A directly";
  const auto* punched = hole_punches(b).front();
  ASSERT_TRUE(punched->result) << punched->to_string();
  EXPECT_EQ(punched->remote_peer_id, a.id);

  // A's own dials went nowhere: two retries, then it gives up.
  ASSERT_TRUE(until([&] {
    for (const auto* e : hole_punches(a)) {
      if (!e->result && e->result.error().kind == Error::Kind::AttemptsExceeded) return true;
    }
    return false;
  })) << "A never gave up on its listener-role dials";
}

}  // namespace
}  // namespace corvetail::p2p::dcutr
