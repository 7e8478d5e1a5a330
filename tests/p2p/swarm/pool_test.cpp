/*
 * A connection pool is run with handlers, timers and an executor that the test controls. A dial or
 * incoming set-up goes in as a future, its task runs on the manual executor, and the pool's next
 * poll reports how it ended. An established connection is only handed out at that point: it joins
 * the pool when `spawn_connection` is called with a handler, and is refused by dropping it.
 * Nothing moves between steps unless the test runs the executor, so each `next()` accounts for one
 * event or for there being none.
 */
#include "p2p/swarm/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "tests/p2p/p2p_test_helpers.hpp"
#include "tests/p2p/swarm/connection_test_support.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;
using TestPool = Pool<test::RecordingHandler>;
using TestPoolEvent = TestPool::Event;

// An attempt that has already failed by the time it is polled, carrying its address so that the
// pool's report can be matched to it.
DialAttempt refused(int port) {
  return ready_future(
      DialAttemptOutcome{addr(port), tl::unexpected(TransportError<IoError>::other(IoError(IoErrorKind::ConnectionRefused)))});
}

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : pool(local, config()) {}

  SwarmConfig config() {
    SwarmConfig config = SwarmConfig::with_executor(executor.executor(), timers);
    config.idle_timeout = 60s;
    return config;
  }
  // A dial that reaches `peer` at once; the remote end of its connection stays open.
  DialAttempt reaching(int port, PeerId peer) {
    auto pair = test::yamux_pair();
    remotes.push_back(std::move(pair.server));
    return ready_future(DialAttemptOutcome{addr(port), MuxedConnection(std::move(peer), std::move(pair.client))});
  }
  // The tasks run first so that their results are waiting when the pool is polled. One event at
  // most is returned per call, and `nullopt` means the pool had nothing to report.
  std::optional<TestPoolEvent> next() {
    executor.run();
    Context cx = waker.context();
    auto polled = pool.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return polled.take();
  }
  template <class T>
  T next_as() {
    auto event = next();
    EXPECT_TRUE(event);
    if (!event) return std::get<T>(TestPoolEvent(typename TestPoolEvent::Notify{ConnectionId{}, PeerId::random(), ""}).value);
    EXPECT_TRUE(std::holds_alternative<T>(event->value)) << event->value.index();
    return std::move(std::get<T>(event->value));
  }
  void dial(std::vector<DialAttempt> attempts, std::optional<PeerId> peer, ConnectionId id,
            std::optional<std::uint8_t> concurrency = std::nullopt) {
    pool.add_outgoing(std::move(attempts), std::move(peer), Endpoint::Dialer, PortUse::Reuse, concurrency, id);
  }
  // Dials `peer`, accepts the connection and starts its task.
  ConnectionId establish(const PeerId& peer,
                         std::shared_ptr<test::HandlerScript> script = std::make_shared<test::HandlerScript>()) {
    ConnectionId id = ConnectionId::next();
    std::vector<DialAttempt> attempts;
    attempts.push_back(reaching(1, peer));
    dial(std::move(attempts), peer, id);
    // Takes the pool's next event, so no other event may be waiting when a test calls `establish`.
    auto established = next_as<TestPoolEvent::ConnectionEstablished>();
    pool.spawn_connection(id, peer, established.endpoint, std::move(established.connection),
                          test::RecordingHandler(std::move(script)));
    return id;
  }

  PeerId local = PeerId::random();
  PeerId remote = PeerId::random();
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  std::vector<MuxerPtr> remotes;
  test::ManualExecutor executor;
  // Has to come after `local`, `timers` and `executor`: members are built in the order of
  // declaration, and `config()` reads the last two while the pool is being constructed.
  TestPool pool;
  CountingWaker waker;
};

TEST_F(PoolTest, DialReachingAnotherPeerIsRefusedWithWrongPeerId) {
  PeerId other = PeerId::random();
  std::vector<DialAttempt> attempts;
  attempts.push_back(reaching(1, other));
  dial(std::move(attempts), remote, ConnectionId::next());
  // A dial counts as pending from the moment it is added, before any task has run.
  EXPECT_EQ(pool.counters().pending_outgoing, 1u);
  auto error = next_as<TestPoolEvent::PendingOutboundError>();
  // The error names the peer we wanted, and `obtained` the one that answered.
  EXPECT_EQ(error.peer, remote);
  auto* wrong = std::get_if<PendingOutboundFailure::WrongPeerId>(&error.error.value);
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(wrong->obtained, other);
  EXPECT_EQ(pool.counters().pending_outgoing, 0u);
  EXPECT_FALSE(pool.is_connected(other));
}

TEST_F(PoolTest, ConnectionsToOurselvesAreRefusedInBothDirections) {
  std::vector<DialAttempt> attempts;
  attempts.push_back(reaching(1, local));
  // No peer is expected here, so a mismatch cannot be what refuses the dial; the check against our
  // own id does. The error then names the peer that was reached.
  dial(std::move(attempts), std::nullopt, ConnectionId::next());
  auto outbound = next_as<TestPoolEvent::PendingOutboundError>();
  EXPECT_EQ(outbound.peer, local);
  EXPECT_TRUE(std::holds_alternative<PendingOutboundFailure::LocalPeerId>(outbound.error.value));

  pool.add_incoming(ready_future(tl::expected<MuxedConnection, IoError>(MuxedConnection(local, test::yamux_pair().client))),
                    addr(10), addr(11), ConnectionId::next());
  // The incoming side has a counter of its own, which goes up on arrival and down again with the
  // refusal.
  EXPECT_EQ(pool.counters().pending_incoming, 1u);
  auto inbound = next_as<TestPoolEvent::PendingInboundError>();
  EXPECT_EQ(inbound.send_back_addr, addr(11));
  EXPECT_TRUE(std::holds_alternative<PendingInboundFailure::LocalPeerId>(inbound.error.value));
  EXPECT_EQ(pool.counters().pending_incoming, 0u);
}

TEST_F(PoolTest, EstablishedDialCarriesTheEarlierFailuresInOrder) {
  std::vector<DialAttempt> attempts;
  attempts.push_back(refused(1));
  attempts.push_back(refused(2));
  attempts.push_back(reaching(3, remote));
  ConnectionId id = ConnectionId::next();
  // With a concurrency of 1 the attempts run one after another, so both refusals are certain to
  // come before the success, and in this order.
  dial(std::move(attempts), remote, id, 1);
  auto established = next_as<TestPoolEvent::ConnectionEstablished>();
  EXPECT_EQ(established.id, id);
  ASSERT_TRUE(established.concurrent_dial_errors);
  ASSERT_EQ(established.concurrent_dial_errors->size(), 2u);
  EXPECT_EQ((*established.concurrent_dial_errors)[0].first, addr(1));
  EXPECT_EQ((*established.concurrent_dial_errors)[1].first, addr(2));
  ASSERT_NE(established.endpoint.dialer(), nullptr);
  // The endpoint carries the address that worked, not the first one tried.
  EXPECT_EQ(established.endpoint.dialer()->address, addr(3));
}

TEST_F(PoolTest, FailedDialReportsEveryAttempt) {
  std::vector<DialAttempt> attempts;
  attempts.push_back(refused(1));
  attempts.push_back(refused(2));
  dial(std::move(attempts), remote, ConnectionId::next());
  auto error = next_as<TestPoolEvent::PendingOutboundError>();
  auto* transport = std::get_if<PendingOutboundFailure::Transport>(&error.error.value);
  ASSERT_NE(transport, nullptr);
  // With no attempt left the dial fails as a whole, and the refusals of both ports are reported
  // together.
  EXPECT_EQ(transport->error.size(), 2u);
}

TEST_F(PoolTest, RefusedConnectionReturnsItsMuxerAndChangesNoCounter) {
  std::vector<DialAttempt> attempts;
  attempts.push_back(reaching(1, remote));
  dial(std::move(attempts), remote, ConnectionId::next());
  {
    // The inner scope destroys the event, and with it the connection, before the pool is polled
    // again.
    auto established = next_as<TestPoolEvent::ConnectionEstablished>();
  }  // the swarm refused it: the handoff is dropped with its muxer
  EXPECT_FALSE(next());
  // The dial stopped being pending when it was reported and was never spawned, so it counts in
  // neither group.
  EXPECT_EQ(pool.counters().pending_outgoing + pool.counters().established_outgoing, 0u);
  EXPECT_FALSE(pool.is_connected(remote));
}

TEST_F(PoolTest, ClosingReportsTheOtherConnectionsOfThePeer) {
  ConnectionId first = establish(remote);
  ConnectionId second = establish(remote);
  EXPECT_EQ(pool.counters().established_outgoing, 2u);
  // Closing is only requested here; the connection's task does the work when `next()` runs the
  // executor.
  pool.find_established(first)->start_close();
  pool.find_established(first)->start_close();  // a second request changes nothing
  auto closed = next_as<TestPoolEvent::ConnectionClosed>();
  EXPECT_EQ(closed.id, first);
  EXPECT_FALSE(closed.error);
  // Lists what is left of the peer after this close, so an empty list, as for `second` below,
  // marks the peer as gone.
  EXPECT_EQ(closed.remaining_established_connection_ids, (std::vector<ConnectionId>{second}));
  EXPECT_FALSE(next());
  pool.disconnect(remote);
  auto last = next_as<TestPoolEvent::ConnectionClosed>();
  EXPECT_EQ(last.id, second);
  EXPECT_TRUE(last.remaining_established_connection_ids.empty());
  EXPECT_FALSE(pool.is_connected(remote));
  EXPECT_EQ(pool.counters().established_outgoing, 0u);
}

TEST_F(PoolTest, DisconnectAbortsPendingDialsToThePeerButNotInboundConnections) {
  // A dial without attempts fails by itself. Its error is taken out of the way below so that the
  // next event can only come from the disconnect.
  dial({}, remote, ConnectionId::next());
  std::vector<DialAttempt> never;
  // This attempt never registers a waker, so the dial can end only through the pool's abort.
  never.push_back(make_future<DialAttemptOutcome>([](Context&) -> Poll<DialAttemptOutcome> { return pending; }));
  ConnectionId pending_dial = ConnectionId::next();
  (void)next();  // the empty dial fails at once
  dial(std::move(never), remote, pending_dial);
  pool.add_incoming(never_future<tl::expected<MuxedConnection, IoError>>(), addr(10), addr(11), ConnectionId::next());
  // The incoming set-up stays: its peer is not known until the upgrade finishes, so it cannot be
  // matched to `remote`.
  pool.disconnect(remote);
  auto aborted = next_as<TestPoolEvent::PendingOutboundError>();
  EXPECT_EQ(aborted.id, pending_dial);
  EXPECT_TRUE(std::holds_alternative<PendingOutboundFailure::Aborted>(aborted.error.value));
  EXPECT_FALSE(next());
  EXPECT_EQ(pool.counters().pending_incoming, 1u);
}

TEST_F(PoolTest, HandlerEventsArriveAsNotifyAndCommandsReachTheHandler) {
  auto script = std::make_shared<test::HandlerScript>();
  // Queued before the connection exists, so the handler emits it when its task is first polled.
  script->notify("hi");
  ConnectionId id = establish(remote, script);
  auto notify = next_as<TestPoolEvent::Notify>();
  EXPECT_EQ(notify.id, id);
  EXPECT_EQ(notify.event, "hi");
  auto* connection = pool.find_established(id);
  ASSERT_NE(connection, nullptr);
  EXPECT_FALSE(connection->notify_handler("hello"));
  // Does two jobs: it shows that a command yields no pool event, and it runs the task that
  // delivers the command to the handler.
  EXPECT_FALSE(next());
  EXPECT_EQ(script->seen, (std::vector<std::string>{"command hello"}));
  EXPECT_EQ(pool.established_ids_of_peer(remote), (std::vector<ConnectionId>{id}));
}

TEST_F(PoolTest, SpawningWakesAPollThatFoundNoConnection) {
  std::vector<DialAttempt> attempts;
  attempts.push_back(reaching(1, remote));
  ConnectionId id = ConnectionId::next();
  dial(std::move(attempts), remote, id);
  auto established = next_as<TestPoolEvent::ConnectionEstablished>();
  // This poll finds nothing and leaves its waker with the pool. Spawning must wake it, or a caller
  // asleep on the pool would not come back to poll the new connection.
  EXPECT_FALSE(next());
  int before = waker.count();
  pool.spawn_connection(id, remote, established.endpoint, std::move(established.connection),
                        test::RecordingHandler(std::make_shared<test::HandlerScript>()));
  EXPECT_GT(waker.count(), before);
  EXPECT_TRUE(pool.is_connected(remote));
}

// A pool full of set-ups that never finish: the busiest address gives way to a less busy one.
TEST_F(PoolTest, FullPendingPoolGivesTheBusiestAddressesOldestPlaceToALessBusyOne) {
  SwarmConfig fair_config = config();
  fair_config.max_pending_incoming = 6;
  TestPool fair(local, std::move(fair_config));
  const auto from = [](const char* ip, int port) {
    return *Multiaddr::parse(std::string("/ip4/") + ip + "/tcp/" + std::to_string(port));
  };
  std::map<ConnectionId, std::weak_ptr<int>> upgrades;  // expires when the set-up is dropped
  const auto arrive = [&](const Multiaddr& send_back) {
    // Once `arrive` returns, the set-up's future holds the only strong reference, so the weak one
    // in the map expires exactly when that future is destroyed.
    auto token = std::make_shared<int>(0);
    const ConnectionId id = ConnectionId::next();
    upgrades[id] = token;
    fair.add_incoming(make_future<tl::expected<MuxedConnection, IoError>>(
                          [token](Context&) -> Poll<tl::expected<MuxedConnection, IoError>> { return pending; }),
                      addr(1), send_back, id);
    return id;
  };
  const ConnectionId a1 = arrive(from("10.0.0.1", 1));
  const ConnectionId a2 = arrive(from("10.0.0.1", 2));
  const ConnectionId b1 = arrive(from("10.0.0.2", 1));
  arrive(from("10.0.0.1", 3));
  arrive(from("10.0.0.2", 2));
  arrive(from("10.0.0.3", 1));
  EXPECT_FALSE(fair.make_room_for_incoming(from("10.0.0.1", 9))) << "the busiest address gains nothing by a swap";
  const Multiaddr relayed =
      *Multiaddr::parse("/ip4/10.0.0.9/tcp/1/p2p/" + PeerId::random().to_base58() + "/p2p-circuit");
  EXPECT_FALSE(fair.make_room_for_incoming(relayed));

  auto displaced = fair.make_room_for_incoming(from("10.0.0.4", 1));
  ASSERT_TRUE(displaced);
  EXPECT_EQ(displaced->id, a1);
  EXPECT_EQ(displaced->send_back_addr, from("10.0.0.1", 1));
  // The place is free as soon as the call returns, before the aborted task has run.
  EXPECT_EQ(fair.counters().pending_incoming, 5u);
  // Fills the pool again, because places change hands only when it is full.
  arrive(from("10.0.0.4", 1));
  // 10.0.0.1 and 10.0.0.2 now hold two each: the older of the two oldest gives way.
  displaced = fair.make_room_for_incoming(from("10.0.0.3", 2));
  ASSERT_TRUE(displaced);
  EXPECT_EQ(displaced->id, a2);
  arrive(from("10.0.0.3", 2));
  displaced = fair.make_room_for_incoming(from("10.0.0.5", 1));
  ASSERT_TRUE(displaced);
  EXPECT_EQ(displaced->id, b1);

  // Displacing only signals the set-ups; their futures are destroyed when their tasks run.
  executor.run();
  EXPECT_TRUE(upgrades[a1].expired() && upgrades[a2].expired() && upgrades[b1].expired()) << "their sockets close";
  const auto dropped = [](const auto& entry) { return entry.second.expired(); };
  // Eight set-ups arrived in all, six at first and two into freed places, so five must still be
  // alive.
  EXPECT_EQ(std::count_if(upgrades.begin(), upgrades.end(), dropped), 3) << "and no other";
  Context cx = waker.context();
  EXPECT_TRUE(fair.poll(cx).is_pending()) << "an aborted set-up the pool has forgotten reports nothing";
  EXPECT_EQ(fair.counters().pending_incoming, 5u);
  // The last displacement was not followed by an arrival, so five of six places are taken and
  // there is room already.
  EXPECT_FALSE(fair.make_room_for_incoming(from("10.0.0.6", 1))) << "below the limit nobody gives way";
}

// Each error in the chain is preceded by ": ". The second case has an outer error with no text of
// its own, so its empty entry leaves two separators in a row before "boom".
TEST(ErrorChainText, ShowsTheErrorAndItsCause) {
  EXPECT_EQ(error_chain_text(TransportError<IoError>::not_supported(addr(1))),
            ": Multiaddr is not supported: /ip4/127.0.0.1/tcp/1");
  EXPECT_EQ(error_chain_text(TransportError<IoError>::other(IoError(IoErrorKind::Other, "boom"))), ": : boom");
}

}  // namespace
}  // namespace corvetail::p2p
