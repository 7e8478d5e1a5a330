#include "p2p/protocols/relay/server_behaviour.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p::relay::server {
namespace {

class RelayServerBookkeepingTest : public ::testing::Test {
 protected:
  void close(const PeerId& peer, ConnectionId connection) {
    const ConnectionEndpoint endpoint = ConnectedPoint::Listener{address, address};
    server.on_swarm_event(FromSwarm::ConnectionClosed{peer, connection, endpoint, nullptr, 0});
  }
  // "src>dst <error kind>" for every queued CircuitEnded, oldest first.
  std::vector<std::string> ended() {
    std::vector<std::string> lines;
    while (auto action = server.next_action()) {
      auto& event = std::get<CircuitEnded>(std::get<Action::GenerateEvent>(action->value).event);
      lines.push_back(name(event.src_peer_id) + ">" + name(event.dst_peer_id) + " " +
                      std::string(io_error_kind_name(event.error->kind())));
    }
    return lines;
  }
  std::string name(const PeerId& peer) const { return peer == a ? "a" : peer == b ? "b" : "c"; }

  Behaviour server;
  Multiaddr address = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  PeerId a = PeerId::random();
  PeerId b = PeerId::random();
  PeerId c = PeerId::random();
  ConnectionId a1 = ConnectionId::next(), a2 = ConnectionId::next(), b1 = ConnectionId::next(),
               c1 = ConnectionId::next();
};

TEST_F(RelayServerBookkeepingTest, AReservationLastsWhileOneOfItsConnectionsDoes) {
  server.reservations()[a] = {a1, a2};
  server.reservations()[b] = {b1};
  close(a, a1);
  EXPECT_EQ(server.reservations().at(a), std::unordered_set<ConnectionId>{a2});
  close(c, c1);  // a peer without reservations
  EXPECT_EQ(server.reservations().size(), 2u);
  close(a, a2);
  EXPECT_FALSE(server.reservations().contains(a));
  EXPECT_TRUE(server.reservations().contains(b));
  EXPECT_TRUE(ended().empty());
}

TEST_F(RelayServerBookkeepingTest, ClosingAConnectionEndsEveryCircuitOnItReportingOnlyAcceptedOnes) {
  server.circuits().insert(Circuit{a, a1, b, b1, CircuitStatus::Accepted});    // a1 is the source
  server.circuits().insert(Circuit{b, b1, c, c1, CircuitStatus::Accepted});    // unrelated
  server.circuits().insert(Circuit{c, c1, a, a1, CircuitStatus::Accepted});    // a1 is the destination
  server.circuits().insert(Circuit{b, b1, a, a1, CircuitStatus::Accepting});   // still being set up
  server.circuits().insert(Circuit{a, a2, b, b1, CircuitStatus::Accepted});    // another connection of a
  close(a, a1);
  EXPECT_EQ(ended(), (std::vector<std::string>{"a>b ConnectionAborted", "c>a ConnectionAborted"}));
  ASSERT_EQ(server.circuits().all().size(), 2u);
  EXPECT_EQ(server.circuits().all()[0].dst_peer_id, c);
  EXPECT_EQ(server.circuits().all()[1].src_connection_id, a2);
}

TEST_F(RelayServerBookkeepingTest, ConfirmedExternalAddressesAreFollowed) {
  const Multiaddr external = *Multiaddr::parse("/ip4/203.0.113.5/tcp/4001");
  server.on_swarm_event(FromSwarm::ExternalAddrConfirmed{external});
  EXPECT_EQ(server.external_addresses().addresses(), std::vector<Multiaddr>{external});
  server.on_swarm_event(FromSwarm::ExternalAddrExpired{external});
  EXPECT_TRUE(server.external_addresses().addresses().empty());
}

}  // namespace
}  // namespace corvetail::p2p::relay::server
