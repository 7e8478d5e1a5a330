// The Lethe connection supervisor's passes on the hand-driven clock against a table of
// connections and dial answers: the back-off, the addresses in turn, zombies closed and
// redialled (never one that answered lately), a network change, targets forgotten, a peer on
// hold after failed dials, and the address the dial filter lets through.
#include "app/roles/lethe_supervisor.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/downloads/download_parts.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

// Everything the supervisor would learn from or do to the network is a member here: tests set the
// registry, connections, answers and network generation, run passes, and read the recorded dials
// and closures.
class LetheSupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The addresses differ only in the port, so the port in a recorded dial tells which one was
    // taken.
    for (int port : {4001, 4002, 4003}) {
      entry.multiaddrs.push_back("/ip4/192.168.1.5/tcp/" + std::to_string(port) + "/p2p/" + lethe.to_base58());
    }
    make_supervisor();
  }
  // Can be called again within a test: the new supervisor replaces the old one and starts with no
  // targets, while the clock and the application state go on.
  void make_supervisor() {
    // The dial hold-off and the address filter are the node's own: the peers' dial health
    // table of the application state and the dial filter.
    SupervisorParts parts = lethe_supervisor_parts(io, state, own);
    parts.registry_peers = [this] { return registry; };
    parts.dialable = [](const core::LethePeer& peer) {
      std::vector<p2p::Multiaddr> out;
      for (const auto& text : peer.multiaddrs) out.push_back(*p2p::Multiaddr::parse(text));
      return out;
    };
    parts.dead_address = [](const p2p::Multiaddr&, const p2p::PeerId&) { return false; };
    parts.connected_peers = [this] { return p2p::ready_future(std::vector<p2p::PeerId>(connected.begin(), connected.end())); };
    // Every dial is noted with the clock's time and fails at once, so the connected set changes
    // only when a test or a disconnect changes it.
    parts.dial = [this](p2p::PeerId peer, p2p::Multiaddr address) {
      dials.emplace_back(timers->now(), address.to_string());
      (void)peer;
      return p2p::ready_future(DialAnswer::Failed);
    };
    // Also takes the peer out of the connected set, so connected_peers no longer lists it when
    // next asked.
    parts.disconnect = [this](p2p::PeerId peer) {
      closed.push_back(peer);
      connected.erase(peer);
      return p2p::ready_future(SendOutcome::Sent);
    };
    // The time window is ignored: a peer answered lately exactly when the test has put it in the
    // set.
    parts.answered_within = [this](const p2p::PeerId& peer, p2p::Duration) { return answered.contains(peer); };
    parts.network_generation = [this] { return generation; };
    parts.start_heartbeat = [this](const p2p::PeerId& peer) { heartbeats_started.push_back(peer); };
    // Taken before the parts are moved into the supervisor, so that tests and supervisor share one
    // heartbeat table.
    table = parts.heartbeats;
    supervisor.emplace(std::move(parts));
  }
  // The replaced parts answer with futures that are already complete, so one poll must carry a
  // pass to its end.
  void pass() {
    auto running = supervisor->pass();
    p2p::CountingWaker waker;
    auto cx = waker.context();
    ASSERT_TRUE(running.poll(cx).is_ready());
  }
  // Passes every 10 s for `total`.
  void run_for(p2p::Duration total) {
    // Each pass runs before the clock moves, so 300 s means 30 passes at 0, 10 and so on up to
    // 290, and the clock ends on 300 with no pass made there yet.
    for (p2p::Duration moved{}; moved < total; moved += 10s) {
      pass();
      timers->advance(10s);
    }
  }
  std::vector<std::int64_t> dial_seconds() const {
    std::vector<std::int64_t> out;
    for (const auto& [at, address] : dials) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(at - start).count());
    return out;
  }

  // Members are built in the order they stand: the state needs the queue and the clock, the start
  // time needs the clock, and the entry needs the peer id. Moving one above what it uses would
  // read an unbuilt member.
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<p2p::Sender<SwarmCommand>, p2p::Receiver<SwarmCommand>> commands = p2p::channel<SwarmCommand>(8);
  AppState state{commands.first, timers, downloads::make_download_parts};
  asio::io_context io;
  p2p::Instant start = timers->now();
  p2p::PeerId lethe = p2p::PeerId::random();
  p2p::PeerId own = p2p::PeerId::random();
  core::LethePeer entry{lethe};
  std::vector<core::LethePeer> registry;
  std::set<p2p::PeerId> connected, answered;
  std::uint64_t generation = 1;
  std::vector<std::pair<p2p::Instant, std::string>> dials;
  std::vector<p2p::PeerId> closed, heartbeats_started;
  std::shared_ptr<HeartbeatTable> table;
  std::optional<LetheSupervisor> supervisor;
};

TEST_F(LetheSupervisorTest, FailingDialsBackOffAndTakeTheAddressesInTurnUntilTheNetworkChanges) {
  registry = {entry};
  run_for(1800s);
  // Waits of 0, 15, 45, 120, 300, then 600 s, each rounded up to the 10 s passes.
  EXPECT_EQ(dial_seconds(), (std::vector<std::int64_t>{0, 20, 70, 190, 490, 1090, 1690}));
  ASSERT_GE(dials.size(), 4u);
  EXPECT_NE(dials[0].second.find("/tcp/4001/"), std::string::npos);
  EXPECT_NE(dials[1].second.find("/tcp/4002/"), std::string::npos);
  EXPECT_NE(dials[2].second.find("/tcp/4003/"), std::string::npos);
  // The fourth dial has run through the three addresses and starts again with the first.
  EXPECT_NE(dials[3].second.find("/tcp/4001/"), std::string::npos);
  dials.clear();
  // The clock stands at 1800 and the back-off would last until 2290, so only the change of network
  // can explain a dial in this pass.
  generation = 2;
  pass();
  ASSERT_EQ(dials.size(), 1u) << "a new network dials at once";
  EXPECT_NE(dials[0].second.find("/tcp/4001/"), std::string::npos) << "and from the first address";
}

TEST_F(LetheSupervisorTest, TwoMissedHeartbeatsCloseTheConnectionUnlessTheNodeAnsweredLately) {
  registry = {entry};
  connected = {lethe};
  // A connected target is not dialled, but its heartbeat is started.
  pass();
  EXPECT_TRUE(dials.empty());
  EXPECT_EQ(heartbeats_started, std::vector<p2p::PeerId>{lethe});
  // Two misses would close the connection, and here the recent answer has to outweigh them.
  table->records[lethe] = {std::nullopt, 2};
  answered = {lethe};
  timers->advance(10s);
  pass();
  EXPECT_TRUE(closed.empty()) << "an answer within 45 s clears the misses";
  EXPECT_EQ(table->records[lethe].misses, 0u);
  table->records[lethe].misses = 1;
  answered.clear();
  timers->advance(10s);
  pass();
  EXPECT_TRUE(closed.empty()) << "one miss is not enough";
  table->records[lethe].misses = 2;
  timers->advance(10s);
  pass();
  EXPECT_EQ(closed, std::vector<p2p::PeerId>{lethe});
  ASSERT_EQ(dials.size(), 1u) << "redialled in the same pass";
  // No dial was made before in this test, yet the turn has moved past 4001: losing a connection
  // counts as a use of the address.
  EXPECT_NE(dials[0].second.find("/tcp/4002/"), std::string::npos) << "on the next address";
}

TEST_F(LetheSupervisorTest, TheOwnEntryIsNoTargetAndAGoneNodeIsForgottenAfterTwelveAttempts) {
  // Keeps the good addresses and changes only the id, so the entry is passed over for being the
  // node itself and not for lack of a way to dial.
  auto own_entry = entry;
  own_entry.peer_id = own;
  registry = {own_entry};
  pass();
  EXPECT_TRUE(supervisor->targets().empty());
  EXPECT_TRUE(dials.empty());
  registry = {entry};
  pass();
  ASSERT_EQ(supervisor->targets().size(), 1u);
  // Leaving the registry does not drop the target at once; it is still dialled until its attempts
  // run out.
  registry.clear();
  generation = 1;
  // A step of 600 s is the longest back-off, so no pass comes too early for a dial. The bound of
  // 20 ends the loop if the target is never forgotten.
  for (int attempt = 0; attempt < 20 && !supervisor->targets().empty(); ++attempt) {
    timers->advance(600s);
    pass();
  }
  EXPECT_TRUE(supervisor->targets().empty());
  // Includes the dial made while the entry was still in the registry, so 11 come from the loop.
  EXPECT_EQ(dials.size(), 12u);
  // The argument counts failures from 0 along the waits 0, 15, 45, 120, 300 and 600 s, and
  // anything beyond the last stays at 600.
  EXPECT_EQ(lethe_dial_backoff_seconds(4), 300u);
  EXPECT_EQ(lethe_dial_backoff_seconds(99), 600u);
}

// A peer whose failed dials put it on hold is not dialled until the hold ends, whatever its
// back-off says; the hold costs it no attempt.
TEST_F(LetheSupervisorTest, APeerOnHoldAfterFailedDialsIsLeftAloneUntilTheHoldEnds) {
  registry = {entry};
  {
    // The table is shared and guarded by its mutex; the block releases the lock before any pass
    // runs.
    std::lock_guard lock(state.discovery.dead_peers->mutex);
    state.discovery.dead_peers->at(lethe).dead_until = timers->now() + 300s;
  }
  run_for(300s);
  EXPECT_TRUE(dials.empty());
  EXPECT_EQ(supervisor->targets().at(lethe).fails, 0u);
  // The clock is now exactly at the end of the hold, which no longer counts as held.
  pass();
  EXPECT_EQ(dial_seconds(), std::vector<std::int64_t>{300}) << "dialled in the first pass after the hold";
}

// Of a target's addresses the dial takes the next one the node's dial filter lets through
// (loopback is refused unless the environment allows it, a public address passes), and only
// when the filter refuses them all the next in turn.
TEST_F(LetheSupervisorTest, TheDialTakesTheNextAddressTheDialFilterLetsThrough) {
  // With this variable set, loopback addresses might pass the filter and the expected ports would
  // be wrong, so the test stops here.
  ASSERT_EQ(std::getenv("CORVENODE_ALLOW_LOOPBACK"), nullptr) << "the test needs loopback refused";
  const auto address = [&](const std::string& host, int port) {
    return "/ip4/" + host + "/tcp/" + std::to_string(port) + "/p2p/" + lethe.to_base58();
  };
  const struct {
    const char* what;
    std::vector<std::string> addresses;
    std::vector<int> ports;  // of the first four dials
  } cases[] = {
      {"one public address among loopback ones",
       {address("127.0.0.1", 4001), address("203.0.113.7", 4002), address("127.0.0.1", 4003)},
       {4002, 4002, 4002, 4002}},
      {"two public addresses take turns",
       {address("127.0.0.1", 4001), address("203.0.113.7", 4002), address("198.51.100.9", 4003)},
       {4002, 4003, 4002, 4003}},
      {"every address refused: each in turn",
       {address("127.0.0.1", 4001), address("127.0.0.2", 4002)},
       {4001, 4002, 4001, 4002}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dials.clear();
    // A new supervisor for each case starts the back-off and the turn of addresses afresh.
    make_supervisor();
    entry.multiaddrs = c.addresses;
    registry = {entry};
    // Passes run from 0 to 190 s and the dials fall at 0, 20, 70 and 190, just the four that are
    // compared.
    run_for(200s);
    ASSERT_GE(dials.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      // The closing slash makes the whole port match and not just its beginning.
      EXPECT_NE(dials[i].second.find("/tcp/" + std::to_string(c.ports[i]) + "/"), std::string::npos)
          << "dial " << i << ": " << dials[i].second;
    }
  }
}

TEST(LetheHeartbeatProbe, AnEmptyQuestionAnsweredIn5sIsAliveAndEachMissCounts) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  AppState state(tx, timers, downloads::make_download_parts);
  auto table = std::make_shared<HeartbeatTable>();
  const auto peer = p2p::PeerId::random();
  p2p::CountingWaker waker;
  auto cx = waker.context();
  enum class Reply { Answer, Late, Dropped };
  const Reply replies[] = {Reply::Answer, Reply::Late, Reply::Dropped, Reply::Answer};
  // Misses add up over successive probes, and an answer sets them back to 0.
  const std::uint32_t misses_after[] = {0, 1, 2, 0};
  for (std::size_t i = 0; i < std::size(replies); ++i) {
    SCOPED_TRACE(i);
    auto probe = lethe_heartbeat_probe(state, table, peer);
    // The first poll puts the question on the queue and then waits, so the far end can pick it up
    // below.
    ASSERT_TRUE(probe.poll(cx).is_pending());
    auto sent = rx.try_recv();
    ASSERT_TRUE(sent.has_value());
    // Points into the received command, so it must not be used once that command has been reset.
    auto* asked = std::get_if<command::LetheHasCids>(&sent->value);
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->cids.empty());
    EXPECT_EQ(asked->peer, peer);
    if (replies[i] == Reply::Answer) asked->reply.send(Bytes{});
    if (replies[i] == Reply::Late) timers->advance(5s);
    // Destroying the command destroys its reply sender, and the probe ends at once without the
    // clock moving.
    if (replies[i] == Reply::Dropped) sent.reset();
    ASSERT_TRUE(probe.poll(cx).is_ready());
    EXPECT_EQ(table->records[peer].misses, misses_after[i]);
    // The first reply sets the time of the last answer, and the misses that follow do not clear
    // it.
    EXPECT_EQ(table->records[peer].last_ok.has_value(), true);
  }
}

}  // namespace
}  // namespace corvetail::app::roles
