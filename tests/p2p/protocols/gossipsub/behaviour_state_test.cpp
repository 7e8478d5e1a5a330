#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/test_clock.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvetail::p2p::gossipsub {
namespace {

Config state_config_with(ValidationMode mode) { return ConfigBuilder().validation_mode(mode).build().value(); }

TEST(GossipBehaviourCreate, AuthenticityMustFitTheValidationMode) {
  const std::string strict_text =
      "Messages will be\n                published unsigned and incoming unsigned messages will be rejected. "
      "Consider adjusting\n                the validation or privacy settings in the config";
  struct Case {
    const char* name;
    MessageAuthenticity authenticity;
    ValidationMode mode;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"strict signed", authenticity::Signed{Keypair::generate_ed25519()}, ValidationMode::RequireSignature, {}},
      {"strict random", authenticity::RandomSource{}, ValidationMode::RequireSignature, strict_text},
      {"strict anonymous", authenticity::Anonymous{}, ValidationMode::RequireSignature, strict_text},
      {"permissive random", authenticity::RandomSource{}, ValidationMode::CheckIfPresent, {}},
      {"none author", authenticity::FixedAuthor{PeerId::random()}, ValidationMode::NoChecks, {}},
      {"anonymous anonymous", authenticity::Anonymous{}, ValidationMode::Anonymous, {}},
      {"anonymous signed", authenticity::Signed{Keypair::generate_ed25519()}, ValidationMode::Anonymous,
       "Cannot enable message signing with an Anonymous validation mode. Consider changing either the "
       "ValidationMode or MessageAuthenticity"},
      {"anonymous author", authenticity::FixedAuthor{PeerId::random()}, ValidationMode::Anonymous,
       "Published messages contain an author but incoming messages with an author will be rejected. Consider "
       "adjusting the validation or privacy settings in the config"},
  };
  for (const auto& c : cases) {
    auto behaviour = Behaviour::create(c.authenticity, state_config_with(c.mode), test_clock());
    if (c.error) {
      ASSERT_FALSE(behaviour) << c.name;
      EXPECT_EQ(behaviour.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(behaviour) << c.name;
    }
  }
}

struct GossipBehaviourState : ::testing::Test {
  Behaviour behaviour =
      Behaviour::create(authenticity::Signed{Keypair::generate_ed25519()}, ConfigBuilder().build().value(),
                        test_clock())
          .value();
  TopicHash topic_a{"a"};
  TopicHash topic_b{"b"};

  PeerId connect(std::vector<ConnectionId> connections, GossipPeerKind kind = GossipPeerKind::GossipsubV11) {
    const PeerId peer = PeerId::random();
    behaviour.connected_peers()[peer] = PeerConnections{kind, std::move(connections)};
    behaviour.peer_topics()[peer];
    return peer;
  }

  ToSwarmCommand::NotifyHandler take_notify() {
    EXPECT_FALSE(behaviour.events().empty());
    auto command = std::move(behaviour.events().front());
    behaviour.events().pop_front();
    return std::get<ToSwarmCommand::NotifyHandler>(std::move(command.value));
  }
};

TEST_F(GossipBehaviourState, UnitsGoToTheNewestConnection) {
  const PeerId peer = connect({ConnectionId{1}, ConnectionId{2}, ConnectionId{3}});
  behaviour.send_message(peer, Subscribe{topic_a});
  auto first = take_notify();
  EXPECT_EQ(first.handler.connection, ConnectionId{3});
  EXPECT_EQ(first.event, HandlerIn{handler_in::Message{Subscribe{topic_a}}});

  behaviour.connected_peers()[peer].connections.pop_back();
  behaviour.send_message(peer, Subscribe{topic_a});
  EXPECT_EQ(take_notify().handler.connection, ConnectionId{2});

  behaviour.send_message(PeerId::random(), Subscribe{topic_a});
  EXPECT_FALSE(take_notify().handler.connection.has_value());
}

TEST_F(GossipBehaviourState, ControlItemsPoolPerPeer) {
  const PeerId peer = PeerId::random();
  behaviour.control_pool_add(peer, Graft{topic_a});
  behaviour.control_pool_add(peer, Graft{topic_b});
  EXPECT_EQ(behaviour.control_pool()[peer], (std::vector<ControlItem>{Graft{topic_a}, Graft{topic_b}}));
  EXPECT_TRUE(behaviour.events().empty());
}

TEST_F(GossipBehaviourState, RandomPeersAreGossipsubPeersPassingTheFilter) {
  std::vector<PeerId> eligible;
  for (int i = 0; i < 3; ++i) eligible.push_back(connect({ConnectionId{10u + i}}));
  const PeerId floodsub = connect({ConnectionId{20}}, GossipPeerKind::Floodsub);
  const PeerId unsupported = connect({ConnectionId{21}}, GossipPeerKind::NotSupported);
  const PeerId filtered = connect({ConnectionId{22}});
  auto& subscribers = behaviour.topic_peers()[topic_a];
  subscribers.insert(eligible.begin(), eligible.end());
  subscribers.insert({floodsub, unsupported, filtered, PeerId::random() /* not connected */});
  auto filter = [&](const PeerId& p) { return p != filtered; };

  EXPECT_EQ(behaviour.get_random_peers(topic_a, 5, filter), std::set<PeerId>(eligible.begin(), eligible.end()));
  std::set<std::set<PeerId>> pairs_seen;
  for (int run = 0; run < 200 && pairs_seen.size() < 3; ++run) {
    auto pair = behaviour.get_random_peers(topic_a, 2, filter);
    ASSERT_EQ(pair.size(), 2u);
    for (const auto& p : pair) EXPECT_NE(std::find(eligible.begin(), eligible.end(), p), eligible.end());
    pairs_seen.insert(pair);
  }
  EXPECT_EQ(pairs_seen.size(), 3u);
  EXPECT_TRUE(behaviour.get_random_peers(topic_b, 2, filter).empty());
}

TEST_F(GossipBehaviourState, JoinedMeshOnceWhenEnteringTheFirstMesh) {
  const PeerId peer = connect({ConnectionId{1}, ConnectionId{2}});
  behaviour.peer_topics()[peer] = {topic_a, topic_b};
  behaviour.mesh()[topic_a].insert(peer);
  behaviour.mesh()[topic_b].insert(peer);
  behaviour.notify_joined_mesh(peer, {topic_a, topic_b});
  auto notice = take_notify();
  EXPECT_EQ(notice.handler.connection, ConnectionId{2});
  EXPECT_EQ(notice.event, HandlerIn{handler_in::JoinedMesh{}});

  behaviour.notify_joined_mesh(peer, {topic_b});  // already in the mesh of a
  EXPECT_TRUE(behaviour.events().empty());
}

TEST_F(GossipBehaviourState, LeftMeshOnceWhenLeavingTheLastMesh) {
  const PeerId peer = connect({ConnectionId{1}});
  behaviour.peer_topics()[peer] = {topic_a, topic_b};
  behaviour.mesh()[topic_b].insert(peer);
  behaviour.notify_left_mesh(peer, topic_a);  // still in b
  EXPECT_TRUE(behaviour.events().empty());
  behaviour.mesh()[topic_b].erase(peer);
  behaviour.notify_left_mesh(peer, topic_b);
  EXPECT_EQ(take_notify().event, HandlerIn{handler_in::LeftMesh{}});

  const PeerId no_topics = connect({ConnectionId{5}});
  behaviour.peer_topics().erase(no_topics);
  behaviour.notify_left_mesh(no_topics, topic_a);
  EXPECT_EQ(take_notify().event, HandlerIn{handler_in::LeftMesh{}});
}

TEST_F(GossipBehaviourState, NoticesForUnconnectedPeersAreFatal) {
  EXPECT_DEATH(behaviour.notify_joined_mesh(PeerId::random(), {topic_a}), "To be connected to peer.");
  const PeerId bare = connect({});
  EXPECT_DEATH(behaviour.notify_joined_mesh(bare, {topic_a}), "Must have at least one connection");
  EXPECT_DEATH(behaviour.notify_left_mesh(bare, topic_a), "There should be at least one connection to a peer.");
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
