/*
 * Drives a gossipsub behaviour through subscribe, unsubscribe, build_prune and remove_from_mesh,
 * then reads the state they leave behind. Peers are planted straight into the behaviour's maps
 * instead of arriving as swarm events, so what is queued afterwards comes from the call under
 * test. GRAFTs and PRUNEs gather per peer in the control pool, while announcements and mesh
 * notices go to the event queue. The manual clock stands still throughout, which lets backoff
 * expiries be compared exactly with now plus the expected seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/small_mesh_behaviour.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::seconds;

struct GossipBehaviourMembership : ::testing::Test {
  std::shared_ptr<ManualTimerSource> clock = test_clock();
  // Needs the clock above it, since members are initialised in declaration order.
  Behaviour behaviour = small_mesh_behaviour(clock);
  TopicHash topic{"t"};
  std::uint64_t next_connection = 1;

  /// A connected peer subscribed to `topic`, sorted ascending among `peers`.
  std::vector<PeerId> connect(int count, GossipPeerKind kind = GossipPeerKind::GossipsubV11) {
    std::vector<PeerId> peers;
    for (int i = 0; i < count; ++i) {
      const PeerId peer = PeerId::random();
      behaviour.connected_peers()[peer] = PeerConnections{kind, {ConnectionId{next_connection++}}};
      behaviour.peer_topics()[peer].insert(topic);
      behaviour.topic_peers()[topic].insert(peer);
      peers.push_back(peer);
    }
    // Random ids come in no order, yet the fanout test names the expected mesh as peers[0] and
    // peers[1], the two lowest.
    std::sort(peers.begin(), peers.end());
    return peers;
  }

  // Commands of other kinds yield a null notify and count as no match.
  std::size_t count_events(auto predicate) {
    return static_cast<std::size_t>(std::count_if(behaviour.events().begin(), behaviour.events().end(), [&](auto& c) {
      auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&c.value);
      return notify && predicate(notify->event);
    }));
  }
  std::size_t subscribe_units() {
    return count_events([&](const HandlerIn& in) { return in == HandlerIn{handler_in::Message{Subscribe{topic}}}; });
  }
  std::size_t joined_notices() {
    return count_events([](const HandlerIn& in) { return in == HandlerIn{handler_in::JoinedMesh{}}; });
  }
};

TEST_F(GossipBehaviourMembership, AloneSubscribeAndUnsubscribeQueueNothing) {
  EXPECT_TRUE(behaviour.subscribe(topic));
  EXPECT_TRUE(behaviour.mesh().contains(topic));
  EXPECT_TRUE(behaviour.mesh()[topic].empty());
  EXPECT_FALSE(behaviour.subscribe(topic));
  EXPECT_TRUE(behaviour.unsubscribe(topic));
  EXPECT_FALSE(behaviour.unsubscribe(topic));
  EXPECT_TRUE(behaviour.events().empty());
  EXPECT_TRUE(behaviour.control_pool().empty());
}

TEST_F(GossipBehaviourMembership, FanoutPeersTakenLowestFirst) {
  const auto peers = connect(3);
  behaviour.fanout()[topic] = {peers.begin(), peers.end()};
  behaviour.fanout_last_published()[topic] = clock->now();
  ASSERT_TRUE(behaviour.subscribe(topic));
  EXPECT_EQ(behaviour.mesh()[topic], (std::set<PeerId>{peers[0], peers[1]}));
  EXPECT_FALSE(behaviour.fanout().contains(topic));
  EXPECT_FALSE(behaviour.fanout_last_published().contains(topic));
  EXPECT_EQ(behaviour.control_pool()[peers[0]], (std::vector<ControlItem>{Graft{topic}}));
  EXPECT_FALSE(behaviour.control_pool().contains(peers[2]));
  // The announcement goes to the three connected peers, the joined notice to just the two taken
  // into the mesh.
  EXPECT_EQ(subscribe_units(), 3u);
  EXPECT_EQ(joined_notices(), 2u);
}

TEST_F(GossipBehaviourMembership, ExcludedFanoutPeersAreReplacedByRandomOnes) {
  const auto fanout = connect(3);
  const auto others = connect(5);
  // Of the three fanout peers one is explicit and one is backed off, so only fanout[2] may enter.
  // The second place has to come from the five others, so the exclusions must hold for the random
  // draw too.
  behaviour.explicit_peers().insert(fanout[0]);
  behaviour.backoffs().update_backoff(topic, fanout[1], seconds(10));
  behaviour.fanout()[topic] = {fanout.begin(), fanout.end()};
  ASSERT_TRUE(behaviour.subscribe(topic));
  const auto& mesh = behaviour.mesh()[topic];
  EXPECT_EQ(mesh.size(), 2u);
  EXPECT_TRUE(mesh.contains(fanout[2]));
  EXPECT_FALSE(mesh.contains(fanout[0]));
  EXPECT_FALSE(mesh.contains(fanout[1]));
  EXPECT_EQ(behaviour.control_pool().size(), 2u);
}

TEST_F(GossipBehaviourMembership, PeersOfUnknownKindGetTheAnnouncementButNoMeshPlace) {
  connect(2, GossipPeerKind::Floodsub);
  ASSERT_TRUE(behaviour.subscribe(topic));
  EXPECT_EQ(subscribe_units(), 2u);
  EXPECT_TRUE(behaviour.mesh()[topic].empty());
}

TEST_F(GossipBehaviourMembership, UnsubscribePrunesWithTheUnsubscribeBackoff) {
  const auto v11 = connect(1);
  const auto v10 = connect(1, GossipPeerKind::GossipsubV10);
  ASSERT_TRUE(behaviour.subscribe(topic));
  // Clears away the GRAFTs and joined notices of the join, so that what follows stems from
  // unsubscribe alone.
  behaviour.control_pool().clear();
  behaviour.events().clear();
  ASSERT_TRUE(behaviour.unsubscribe(topic));
  // A v1.1 peer is told a backoff of 10 seconds and is held to it locally; PRUNE in v1.0 has no
  // backoff, so that peer gets none and none is recorded.
  EXPECT_EQ(behaviour.control_pool()[v11[0]], (std::vector<ControlItem>{Prune{topic, {}, 10}}));
  EXPECT_EQ(behaviour.control_pool()[v10[0]], (std::vector<ControlItem>{Prune{topic, {}, std::nullopt}}));
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(topic, v11[0]), clock->now() + seconds(10));
  EXPECT_FALSE(behaviour.backoffs().is_backoff_with_slack(topic, v10[0]));
  EXPECT_EQ(count_events([](const HandlerIn& in) { return in == HandlerIn{handler_in::LeftMesh{}}; }), 2u);
  EXPECT_FALSE(behaviour.mesh().contains(topic));
}

// Leaving a topic before the heartbeat sent the GRAFTs of joining it: only the PRUNE goes, so
// no peer hears after our UNSUBSCRIBE that we take the topic; other topics' GRAFTs still go.
TEST_F(GossipBehaviourMembership, LeavingAtOnceTakesBackTheGraftsOfTheJoin) {
  const auto peers = connect(1);
  const TopicHash other{"u"};
  behaviour.peer_topics()[peers[0]].insert(other);
  behaviour.topic_peers()[other].insert(peers[0]);
  ASSERT_TRUE(behaviour.subscribe(topic));
  ASSERT_TRUE(behaviour.subscribe(other));
  ASSERT_EQ(behaviour.control_pool()[peers[0]], (std::vector<ControlItem>{Graft{topic}, Graft{other}}));
  ASSERT_TRUE(behaviour.unsubscribe(topic));
  // The GRAFT for the left topic is gone, the other one stays and the PRUNE is appended behind it.
  EXPECT_EQ(behaviour.control_pool()[peers[0]], (std::vector<ControlItem>{Graft{other}, Prune{topic, {}, 10}}));
}

TEST_F(GossipBehaviourMembership, BuildPruneBackoffsAndUnknownPeers) {
  const auto peer = connect(1)[0];
  EXPECT_EQ(behaviour.build_prune(topic, peer, true, false), (Prune{topic, {}, 60}));  // px count 0
  const PeerId stranger = PeerId::random();
  // A peer found in no map is still given a backoff, and building the PRUNE also records it here.
  // The last argument selects the 10 seconds of an unsubscribe over the usual 60.
  EXPECT_EQ(behaviour.build_prune(topic, stranger, false, true), (Prune{topic, {}, 10}));
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(topic, stranger), clock->now() + seconds(10));
}

TEST_F(GossipBehaviourMembership, RemoveFromMeshCapsReceivedBackoff) {
  const auto peers = connect(3);
  // The last argument true records a backoff even for a peer outside the mesh. The received value
  // is capped at an hour, so 86400 becomes 3600 while 30 stays 30; with no value the default 60
  // applies.
  behaviour.remove_from_mesh(peers[0], topic, 86400, true);
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(topic, peers[0]), clock->now() + seconds(3600));
  behaviour.remove_from_mesh(peers[1], topic, 30, true);
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(topic, peers[1]), clock->now() + seconds(30));
  behaviour.remove_from_mesh(peers[2], topic, std::nullopt, true);
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(topic, peers[2]), clock->now() + seconds(60));
  EXPECT_TRUE(behaviour.events().empty());  // none was in our mesh
}

TEST_F(GossipBehaviourMembership, LeavingPeerIsBackedOffOnlyWhenItWasInOurMesh) {
  const auto peers = connect(2);
  behaviour.mesh()[topic] = {peers[0]};
  behaviour.remove_from_mesh(peers[0], topic, std::nullopt, false);
  // The same call for a peer outside the mesh: with the last argument false it records no backoff
  // and queues no notice, which is why one LeftMesh is counted.
  behaviour.remove_from_mesh(peers[1], topic, std::nullopt, false);
  EXPECT_EQ(behaviour.backoffs().backoff_expiry(topic, peers[0]), clock->now() + seconds(60));
  EXPECT_FALSE(behaviour.backoffs().is_backoff_with_slack(topic, peers[1]));
  EXPECT_EQ(count_events([](const HandlerIn& in) { return in == HandlerIn{handler_in::LeftMesh{}}; }), 1u);
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
