/*
 * Calls the relay server's behaviour directly, playing both the swarm and the connection handlers,
 * then reads back its reservation table, its circuit table and its queued actions. One fixture
 * fills the tables by hand to check what closing a connection removes. The other sends requests
 * through the decision methods under small limits, so that every count and circuit id follows from
 * the calls made before. Taking an action removes it from the queue, so a helper that reads events
 * also empties it. Time is a fixed value passed to each decision and does not move during a test.
 */
#include "p2p/protocols/relay/server_behaviour.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::p2p::relay::server {
namespace {

// Writes straight into the tables through the references that reservations() and circuits()
// return. No request is decided here, so the limits in the default Config play no part.
class RelayServerBookkeepingTest : public ::testing::Test {
 protected:
  void close(const PeerId& peer, ConnectionId connection) {
    const ConnectionEndpoint endpoint = ConnectedPoint::Listener{address, address};
    server.on_swarm_event(FromSwarm::ConnectionClosed{peer, connection, endpoint, nullptr, 0});
  }
  // "src>dst <error kind>" for every queued CircuitEnded, oldest first.
  std::vector<std::string> ended() {
    // Empties the queue as it reads. std::get throws on any other action or event, so an empty
    // result also means that nothing else was queued. The error is dereferenced, so the helper
    // suits circuits that ended with one.
    std::vector<std::string> lines;
    while (auto action = server.next_action()) {
      auto& event = std::get<CircuitClosed>(std::get<Action::GenerateEvent>(action->value).event);
      lines.push_back(name(event.src_peer_id) + ">" + name(event.dst_peer_id) + " " +
                      std::string(io_error_kind_name(event.error->kind())));
    }
    return lines;
  }
  // Every peer other than a and b reads as "c", so a test that uses this helper must keep to the
  // three members.
  std::string name(const PeerId& peer) const { return peer == a ? "a" : peer == b ? "b" : "c"; }

  Behaviour server{PeerId::random(), Config{}, std::make_shared<ManualTimerSource>()};
  Multiaddr address = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  PeerId a = PeerId::random();
  PeerId b = PeerId::random();
  PeerId c = PeerId::random();
  // Peer a has two connections, so a test can close one and watch what stays with the other.
  ConnectionId a1 = ConnectionId::next(), a2 = ConnectionId::next(), b1 = ConnectionId::next(),
               c1 = ConnectionId::next();
};

TEST_F(RelayServerBookkeepingTest, AReservationLastsWhileOneOfItsConnectionsDoes) {
  server.reservations()[a] = {a1, a2};
  server.reservations()[b] = {b1};
  close(a, a1);
  // Closing a1 shrinks the set from {a1, a2} to {a2}; the peer keeps its reservation through the
  // connection that is left.
  EXPECT_EQ(server.reservations().at(a), std::unordered_set<ConnectionId>{a2});
  close(c, c1);  // a peer without reservations
  EXPECT_EQ(server.reservations().size(), 2u);
  close(a, a2);
  // With its last connection gone the peer's entry is removed as a whole. An empty set left behind
  // would still make contains(a) true.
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
  // Three of the five circuits touch a1. The two accepted ones are reported in the order they were
  // inserted, and the one still being set up goes without an event.
  EXPECT_EQ(ended(), (std::vector<std::string>{"a>b ConnectionAborted", "c>a ConnectionAborted"}));
  // What is left keeps its order: first b to c, then the circuit from a over a2. That second one
  // shows that circuits are matched by connection and not by peer alone.
  ASSERT_EQ(server.circuits().all().size(), 2u);
  EXPECT_EQ(server.circuits().all()[0].dst_peer_id, c);
  EXPECT_EQ(server.circuits().all()[1].src_connection_id, a2);
}

// A server with small limits, so each rule can be reached.
class RelayServerDecisionTest : public ::testing::Test {
 protected:
  static Config small_limits() {
    Config config;
    config.max_reservations = 4;
    config.max_reservations_per_peer = 1;
    config.max_circuits = 3;
    config.max_circuits_per_peer = 1;
    return config;
  }
  // Turns the decision into one word of text: the status name of a denial, or "accepted". For a
  // renewal the caller passes a connection that already holds a reservation.
  std::string reserve(const PeerId& peer, ConnectionId connection, bool renewed = false) {
    auto decision = server.on_reservation_requested(peer, connection, address, renewed, now);
    if (auto* deny = std::get_if<Deny>(&decision)) return std::string(status_name(deny->status));
    return "accepted";
  }
  // Each call comes from a new source connection, so the per-peer circuit limit is seen to count
  // by peer. An accepted request reads as "circuit" with the id the server gave it.
  std::string connect(const PeerId& src, const PeerId& dst) {
    auto decision = server.on_circuit_requested(src, ConnectionId::next(), address, dst, now);
    if (auto* deny = std::get_if<Deny>(&decision)) return std::string(status_name(deny->status));
    return "circuit " + std::to_string(std::get<OpenStopStream>(decision).circuit_id);
  }

  Behaviour server{local, small_limits(), std::make_shared<ManualTimerSource>()};
  Instant now{};
  Multiaddr address = *Multiaddr::parse("/ip4/198.51.100.7/tcp/1");
  // Static because server, declared above it, is built from it. Members are initialised in
  // declaration order, so an ordinary member placed here would be read before it was constructed.
  static inline const PeerId local = PeerId::random();
  PeerId a = PeerId::random();
  PeerId b = PeerId::random();
  PeerId c = PeerId::random();
};

TEST_F(RelayServerDecisionTest, ReservationsStopAtThePerPeerAndTotalLimits) {
  EXPECT_EQ(reserve(a, ConnectionId::next()), "accepted");
  EXPECT_EQ(reserve(a, ConnectionId::next()), "accepted");  // one past the per-peer count still goes
  // With a per-peer limit of 1, requests pass while the peer holds 0 or 1 reservations and are
  // refused at 2.
  EXPECT_EQ(reserve(a, ConnectionId::next()), "RESOURCE_LIMIT_EXCEEDED");
  const ConnectionId held = *server.reservations().at(a).begin();
  // The renewal names a connection that is already in a's set, so nothing is added: a still counts
  // 2, then b makes 3 and c makes 4.
  EXPECT_EQ(reserve(a, held, /*renewed=*/true), "accepted");  // a renewal skips the per-peer rule
  EXPECT_EQ(reserve(b, ConnectionId::next()), "accepted");
  EXPECT_EQ(reserve(c, ConnectionId::next()), "accepted");
  EXPECT_EQ(reservation_count(server.reservations()), 4u);
  // Peer b holds one reservation, which its own limit would allow. The refusal comes from the
  // total of 4, which binds renewals as well.
  EXPECT_EQ(reserve(b, *server.reservations().at(b).begin(), true), "RESOURCE_LIMIT_EXCEEDED");  // the total is full
}

TEST_F(RelayServerDecisionTest, AReservationAnnouncesTheExternalAddressesUnderTheRelaysId) {
  const PeerId other = PeerId::random();
  server.on_swarm_event(FromSwarm::ExternalAddrConfirmed{*Multiaddr::parse("/ip4/203.0.113.5/tcp/4001")});
  // This address already ends in a peer id, so it must be announced as it is. The plain address
  // above gets the relay's own id appended.
  server.on_swarm_event(
      FromSwarm::ExternalAddrConfirmed{Multiaddr::parse("/ip4/203.0.113.6/tcp/4001")->with(proto::P2p{other})});
  auto decision = server.on_reservation_requested(a, ConnectionId::next(), address, false, now);
  ASSERT_TRUE(std::holds_alternative<AcceptReservation>(decision));
  std::vector<std::string> seen;
  for (const auto& addr : std::get<AcceptReservation>(decision).addrs) seen.push_back(addr.to_string());
  // Sorted so that the check does not depend on the order in which the server lists its addresses.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"/ip4/203.0.113.5/tcp/4001/p2p/" + local.to_base58(),
                                            "/ip4/203.0.113.6/tcp/4001/p2p/" + other.to_base58()}));
}

TEST_F(RelayServerDecisionTest, CircuitsNeedTheDestinationsReservationAfterEveryLimitPassed) {
  // A refused request uses up no circuit id: the first accepted one below is still number 0.
  EXPECT_EQ(connect(a, b), "NO_RESERVATION");
  ASSERT_EQ(reserve(b, ConnectionId::next()), "accepted");
  EXPECT_EQ(connect(a, b), "circuit 0");
  EXPECT_EQ(connect(a, b), "circuit 1");  // one past the per-peer count still goes
  EXPECT_EQ(connect(a, b), "RESOURCE_LIMIT_EXCEEDED");
  // Peer a holds no reservation, so checking reservations first would answer NO_RESERVATION. The
  // limit status shows that the limits come before it, and that being a destination counts towards
  // a peer's circuits.
  EXPECT_EQ(connect(b, a), "RESOURCE_LIMIT_EXCEEDED");  // b is the destination of both
  EXPECT_EQ(connect(c, b), "circuit 2");  // only the asking peer's circuits count
  // The total is exact, unlike the per-peer count: three circuits exist, the limit is 3, and a
  // peer with no circuits of its own is refused.
  EXPECT_EQ(connect(PeerId::random(), b), "RESOURCE_LIMIT_EXCEEDED");  // the table is full
  // The circuit is tied to the connection that holds b's reservation, which is where the stop
  // stream has to be opened.
  EXPECT_EQ(server.circuits().find(2)->dst_connection_id, *server.reservations().at(b).begin());
}

TEST_F(RelayServerDecisionTest, RateLimitersRefuseFloodsFromOnePeer) {
  Config config;
  // All calls below pass the same instant, so no time goes by in which a used-up limiter could
  // recover.
  config.reservation_rate_limiters.push_back(per_peer_limiter({2, std::chrono::seconds(120)}));
  config.circuit_rate_limiters.push_back(per_peer_limiter({1, std::chrono::seconds(120)}));
  Behaviour limited(local, std::move(config), std::make_shared<ManualTimerSource>());
  auto reserve_once = [&](const PeerId& peer) {
    return std::holds_alternative<AcceptReservation>(
        limited.on_reservation_requested(peer, ConnectionId::next(), address, false, now));
  };
  EXPECT_TRUE(reserve_once(a));
  EXPECT_TRUE(reserve_once(a));
  EXPECT_FALSE(reserve_once(a));
  // Peer b still passes after a was refused, so the limiter keeps a separate count for each peer.
  EXPECT_TRUE(reserve_once(b));
  // A request for an unreserved destination still used the only circuit token.
  auto first = limited.on_circuit_requested(c, ConnectionId::next(), address, PeerId::random(), now);
  EXPECT_EQ(std::get<Deny>(first).status, Status::NoReservation);
  // Peer a does hold a reservation here, so this refusal can come only from the limiter and not
  // from a missing reservation.
  auto second = limited.on_circuit_requested(c, ConnectionId::next(), address, a, now);
  EXPECT_EQ(std::get<Deny>(second).status, Status::ResourceLimitExceeded);
}

TEST_F(RelayServerDecisionTest, HandlerReportsKeepTheTablesAndQueueEventsInOrder) {
  ASSERT_EQ(reserve(b, ConnectionId::next()), "accepted");
  ASSERT_EQ(connect(a, b), "circuit 0");
  ASSERT_EQ(connect(c, b), "circuit 1");
  server.on_stop_failed(c, b, StopConnectError{StopConnectError::Kind::PermissionDenied, {}, {}});
  EXPECT_NE(server.circuits().find(1), nullptr);  // stays until the source was told
  server.on_circuit_denial_sent(c, 1, b);
  EXPECT_EQ(server.circuits().find(1), nullptr);
  // Moves circuit 0 from Accepting to Accepted, the state in which closing its connection would be
  // reported.
  server.on_circuit_opened(a, 0, b);
  EXPECT_EQ(server.circuits().find(0)->status, CircuitStatus::Accepted);
  server.on_circuit_ended(a, 0, b, std::nullopt);
  server.on_circuit_ended(a, 0, b, std::nullopt);  // no longer there: still reported
  EXPECT_TRUE(server.circuits().all().empty());
  const ConnectionId held = *server.reservations().at(b).begin();
  server.on_reservation_expired(b, held);
  EXPECT_FALSE(server.reservations().contains(b));
  server.on_reservation_expired(b, held);  // twice: nothing to remove, no stop
  // Collects each event's position in the event variant. Reordering the variant's alternatives
  // changes these numbers.
  std::vector<std::size_t> kinds;
  while (auto action = server.next_action()) kinds.push_back(std::get<Action::GenerateEvent>(action->value).event.index());
  // Seven reports give seven events in call order: stop failed 8, denial sent 5, opened 7, ended
  // twice 10, expired twice 4. The accepted requests at the start queue nothing themselves.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{8, 5, 7, 10, 10, 4, 4}));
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
