// The dialing, listening and connection-control commands over a recording swarm.
#include <gtest/gtest.h>

#include "app/program/log_text.hpp"
#include "app/state/network/dead_addresses.hpp"
#include "app/swarm_task/connections/connection_commands.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::addr;
using testing::answer_of;
using testing::FakeSwarmPort;
using testing::new_peer;

// Each test gets a new recording swarm and an empty peer state, so the counts of dials and cuts
// below start from zero.
class ConnectionCommandsTest : public ::testing::Test {
 protected:
  // For the one command here whose result is a success or an error. The answer must be there when
  // the handler returns, since nothing runs in between.
  Result<void> dial(const std::string& address) {
    auto [tx, rx] = p2p::oneshot<Result<void>>();
    SwarmCommand command{command::Dial{std::move(tx), addr(address)}};
    EXPECT_TRUE(handle_connection_command(command, swarm, state, p2p::Clock::now()));
    return *answer_of(rx);
  }

  // Takes the command by value because the handler needs an object it can change, which a
  // temporary is not. A test of elapsed time passes its own `now` and so does not have to sleep.
  bool handle(SwarmCommand command, p2p::Instant now = p2p::Clock::now()) {
    return handle_connection_command(command, swarm, state, now);
  }

  FakeSwarmPort swarm;
  PeerState state;
};

TEST_F(ConnectionCommandsTest, DialRefusesCooledRoutesOnly) {
  const auto peer = new_peer();
  const auto cooled = "/ip4/203.0.113.91/tcp/4001/p2p/" + peer.to_base58();
  // The route is marked with both its address and its peer; the dials below change one of the two
  // at a time, and both go through.
  mark_dead_address(addr(cooled), peer);
  EXPECT_EQ(dial(cooled).error().message, kCooledRouteText);
  EXPECT_TRUE(swarm.dials.empty());
  EXPECT_TRUE(dial("/ip4/203.0.113.91/tcp/4001")) << "an address without a peer is never refused";
  ASSERT_EQ(swarm.dials.size(), 1u);
  // Without a /p2p part there is no peer to put in the dial.
  EXPECT_FALSE(swarm.dials[0].peer_id);

  EXPECT_TRUE(dial("/ip4/203.0.113.92/tcp/4001/p2p/" + peer.to_base58()));
  EXPECT_EQ(swarm.dials[1].peer_id, peer);
  EXPECT_EQ(swarm.dials[1].condition, p2p::PeerCondition::DisconnectedAndNotDialing);
  EXPECT_FALSE(swarm.dials[1].extend_addresses_through_behaviour);

  // Stays set for the next dial too, hence the replacement before the last one.
  swarm.dial_error = p2p::DialError(p2p::DialError::DialPeerConditionFalse{p2p::PeerCondition::DisconnectedAndNotDialing});
  EXPECT_TRUE(dial("/ip4/203.0.113.92/tcp/4001/p2p/" + peer.to_base58())) << "already connected: skipped, no error";
  swarm.dial_error = p2p::DialError(p2p::DialError::NoAddresses{});
  EXPECT_FALSE(dial("/ip4/203.0.113.92/tcp/4001"));
}

// Being connected is not enough to be a media source: a peer in either of the two sets is left
// out.
TEST_F(ConnectionCommandsTest, MediaSourcePeersLeaveOutRelayServersAndNerves) {
  const auto app_peer = new_peer();
  const auto nerve = new_peer();
  const auto relay = new_peer();
  swarm.connected = {app_peer, nerve, relay};
  state.nerve_peers->insert(nerve);
  state.relay_server_peers->insert(relay);
  auto [tx, rx] = p2p::oneshot<std::vector<p2p::PeerId>>();
  SwarmCommand asked{command::GetMediaSourcePeers{std::move(tx)}};
  ASSERT_TRUE(handle_connection_command(asked, swarm, state, p2p::Clock::now()));
  EXPECT_EQ(answer_of(rx), std::vector{app_peer});
  SwarmCommand other{command::KeepAlive{}};
  EXPECT_FALSE(handle_connection_command(other, swarm, state, p2p::Clock::now()));
}

// The command has no reply channel, so a listener that fails to open changes nothing in the return
// value, which says only that the command was taken.
TEST_F(ConnectionCommandsTest, ListenOnOpensTheListenerWhateverComesOfIt) {
  swarm.listen_error = "address in use";
  EXPECT_TRUE(handle({command::ListenOn{addr("/ip4/127.0.0.1/tcp/4001")}}));
  EXPECT_EQ(swarm.listened, std::vector{addr("/ip4/127.0.0.1/tcp/4001")});
}

TEST_F(ConnectionCommandsTest, DialWithAddressesGoesThroughTheBudgetUnlessEmpty) {
  const auto peer = new_peer();
  // Answered as handled without reaching the swarm.
  EXPECT_TRUE(handle({command::DialWithAddresses{peer, {}}}));
  EXPECT_TRUE(swarm.lan_dials.empty()) << "an empty list dials nothing";

  const auto lan = addr("/ip4/192.168.1.20/tcp/4001");
  // Dialled, put off by the budget, and failed: none of the three changes the return value or
  // keeps the next command from reaching the swarm.
  const p2p::DialOutcome outcomes[] = {{p2p::DialOutcome::Dialed{}},
                                       {p2p::DialOutcome::Deferred{"budget full"}},
                                       {p2p::DialOutcome::Failed{p2p::DialError(p2p::DialError::NoAddresses{})}}};
  for (const auto& outcome : outcomes) {
    swarm.dial_outcome = outcome;
    EXPECT_TRUE(handle({command::DialWithAddresses{peer, {lan}}}));
  }
  ASSERT_EQ(swarm.lan_dials.size(), 3u);
  EXPECT_EQ(swarm.lan_dials[0].peer, peer);
  EXPECT_EQ(swarm.lan_dials[0].addresses, std::vector{lan});
  // A peer already connected or being dialled is left as it is.
  EXPECT_EQ(swarm.lan_dials[0].condition, p2p::PeerCondition::DisconnectedAndNotDialing);
}

// No address is given, so the behaviours have to supply them: with the extension off, the dial
// would have nothing to try.
TEST_F(ConnectionCommandsTest, DialPeerIdLetsTheBehavioursFindTheAddresses) {
  const auto peer = new_peer();
  EXPECT_TRUE(handle({command::DialPeerId{peer}}));
  swarm.dial_error = p2p::DialError(p2p::DialError::NoAddresses{});
  EXPECT_TRUE(handle({command::DialPeerId{peer}})) << "a failed dial is only logged";
  ASSERT_EQ(swarm.dials.size(), 2u);
  EXPECT_EQ(swarm.dials[0].peer_id, peer);
  EXPECT_TRUE(swarm.dials[0].addresses.empty());
  EXPECT_TRUE(swarm.dials[0].extend_addresses_through_behaviour);
  EXPECT_EQ(swarm.dials[0].condition, p2p::PeerCondition::DisconnectedAndNotDialing);
}

TEST_F(ConnectionCommandsTest, ProbeAsksForAnEchoOrRedialsAPeerTheLivenessCheckDoesNotKnow) {
  // Not put in alive_known, so there is no connection that could be asked for an echo.
  const auto unknown = new_peer();
  EXPECT_TRUE(handle({command::ProbeConnection{unknown}}));
  ASSERT_EQ(swarm.dials.size(), 1u) << "straight to the zombie redial";
  // The swarm may still count the dead link as a connection, and a dial limited to disconnected
  // peers would then be skipped.
  EXPECT_EQ(swarm.dials[0].condition, p2p::PeerCondition::Always);
  EXPECT_EQ(swarm.pushed, std::vector{unknown});
  // No echo is awaited from this peer, so no suspicion is noted.
  EXPECT_FALSE(state.suspect_peers.get(unknown));

  const auto suspect = new_peer();
  swarm.alive_known.insert(suspect);
  const auto first = p2p::Clock::now();
  // The time is passed in, so the suspicion can be compared with it exactly.
  EXPECT_TRUE(handle({command::ProbeConnection{suspect}}, first));
  EXPECT_TRUE(swarm.probing.contains(suspect));
  EXPECT_EQ(state.suspect_peers.get(suspect), first);
  // Four seconds later the echo is still awaited. Were the time renewed by each probe, a peer
  // probed often would never look suspect for long.
  EXPECT_TRUE(handle({command::ProbeConnection{suspect}}, first + std::chrono::seconds(4)));
  EXPECT_EQ(state.suspect_peers.get(suspect), first) << "a probe still pending keeps the first suspicion";
  EXPECT_EQ(swarm.dials.size(), 1u) << "a known connection is probed, not redialled";
}

// After a pause of the process every connected peer the liveness check knows is asked for an
// echo, and no link is cut by the round itself: a relay's link, which the liveness check does not
// hold, stays as it is. A peer that answers keeps its connection, one that does not is cut and
// dialled again, and the round writes one line, with its last verdict, however many peers it
// asked: 40 asked wrote the round's line and then one per verdict up to the log budget (33 or 34).
TEST_F(ConnectionCommandsTest, ARoundOfEchoesAfterAPauseAsksEveryPeerAndWritesOneLine) {
  // Starts before the round, so that a line written too early would be caught as well.
  p2p::testing::LogCapture log(spdlog::level::info);
  // Connected but not in alive_known: it counts among the 41 connected and not among the 40 asked.
  const auto relay = new_peer();
  swarm.connected = {relay};
  std::vector<p2p::PeerId> peers;
  for (int i = 0; i < 40; ++i) {
    peers.push_back(new_peer());
    swarm.connected.insert(peers.back());
    swarm.alive_known.insert(peers.back());
  }
  EXPECT_TRUE(handle({command::ProbeAllConnections{}}));
  for (const auto& peer : peers) {
    EXPECT_TRUE(swarm.probing.contains(peer));
    EXPECT_TRUE(state.suspect_peers.get(peer));
  }
  EXPECT_FALSE(swarm.probing.contains(relay));
  EXPECT_TRUE(swarm.dials.empty()) << "links cut and dialled again: " << swarm.dials.size();
  EXPECT_TRUE(swarm.disconnected.empty());
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(log.lines().empty()) << "the round's line waits for its verdicts: " << log.lines().front();

  // One near each end and one in the middle, so the cuts do not depend on the order of the
  // verdicts.
  const std::set<p2p::PeerId> silent{peers[3], peers[17], peers[30]};
  for (const auto& peer : peers) {
    // The flag is true for a peer that answered. The round ends with the fortieth verdict,
    // whichever it is, and its line is written then.
    handle_alive_event({swarm, state, p2p::Clock::now()}, core::AliveEvent::EchoCheckFinished{peer, !silent.contains(peer)});
  }
  // Only the silent ones: each is cut and dialled again once.
  EXPECT_EQ(swarm.disconnected.size(), 3u);
  EXPECT_EQ(swarm.dials.size(), 3u);
  const auto lines = log.lines();
  // Stops the test here if the count is wrong, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << "lines logged: " << lines.size() << "; the last: " << lines.back();
  // 40 asked less 3 silent leaves 37 that answered.
  EXPECT_NE(lines[0].find("se pidió un eco a 40 de 41 par(es) conectado(s); 37 contestaron y conservan su conexión, 3 "
                          "no contestaron y se cortaron para volver a marcarlos ("),
            std::string::npos)
      << lines[0];
  // The line also names each peer that was cut, by its short id.
  for (const auto& peer : silent) EXPECT_NE(lines[0].find(peer_id_short(peer)), std::string::npos) << lines[0];

  // Outside a round, a suspect peer's verdict is its own line.
  handle_alive_event({swarm, state, p2p::Clock::now()}, core::AliveEvent::EchoCheckFinished{peers[0], true});
  // The round is over, so this verdict is not added to it and gets a line at once.
  EXPECT_EQ(log.lines_with("contestó el eco").size(), 1u);
}

// Each pause has its round: one that begins while the last still waits for verdicts writes the
// last one's line first, those still awaited counted apart, and a round that can ask nobody says
// so at once.
TEST_F(ConnectionCommandsTest, ARoundBegunWhileAnotherWaitsWritesTheOthersLineFirst) {
  p2p::testing::LogCapture log(spdlog::level::info);
  const auto first = new_peer(), second = new_peer();
  swarm.connected = {first, second};
  swarm.alive_known = {first, second};
  EXPECT_TRUE(handle({command::ProbeAllConnections{}}));
  // One of the two verdicts is in, so the round stays open and writes nothing.
  handle_alive_event({swarm, state, p2p::Clock::now()}, core::AliveEvent::EchoCheckFinished{first, true});
  EXPECT_TRUE(log.lines().empty());
  // Closes the open round before starting its own. That line counts 1 answered, 0 cut and 1 still
  // awaited, and the awaited peer is not taken for silent.
  EXPECT_TRUE(handle({command::ProbeAllConnections{}}));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("se pidió un eco a 2 de 2 par(es) conectado(s); 1 contestaron y conservan su conexión, 0 "
                                "no contestaron y se cortaron para volver a marcarlos; 1 seguían sin veredicto"),
            std::string::npos)
      << log.lines()[0];
  // Counts for the second round alone, although this peer was first asked in the one before; the
  // line already written does not change.
  handle_alive_event({swarm, state, p2p::Clock::now()}, core::AliveEvent::EchoCheckFinished{second, true});
  // Asked again in the new round, so its earlier answer does not stand in for this one.
  handle_alive_event({swarm, state, p2p::Clock::now()}, core::AliveEvent::EchoCheckFinished{first, true});
  ASSERT_EQ(log.lines().size(), 2u) << "the second round heard both";
  EXPECT_NE(log.lines()[1].find("se pidió un eco a 2 de 2 par(es) conectado(s); 2 contestaron"), std::string::npos)
      << log.lines()[1];

  // Both peers stay connected, but neither can be asked. With no verdict to come, the line has to
  // be written by the command itself.
  swarm.alive_known.clear();
  EXPECT_TRUE(handle({command::ProbeAllConnections{}}));
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_NE(log.lines()[2].find("se pidió un eco a 0 de 2 par(es) conectado(s)"), std::string::npos) << log.lines()[2];
}

// Asking to close a link that is not there is taken as handled and does not reach the swarm, so
// only the connected peer is recorded.
TEST_F(ConnectionCommandsTest, DisconnectClosesOnlyAConnectedPeer) {
  const auto away = new_peer();
  const auto here = new_peer();
  swarm.connected = {here};
  EXPECT_TRUE(handle({command::DisconnectPeer{away}}));
  EXPECT_TRUE(handle({command::DisconnectPeer{here}}));
  EXPECT_EQ(swarm.disconnected, std::vector{here});
}

}  // namespace
}  // namespace corvetail::app::swarm_task
