#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/small_mesh_behaviour.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::seconds;
using Action = SubscriptionChange::Action;

SubscriptionChange sub(const std::string& topic) { return {Action::Subscribe, TopicHash{topic}}; }
SubscriptionChange unsub(const std::string& topic) { return {Action::Unsubscribe, TopicHash{topic}}; }

HandlerEvent rpc_with(std::vector<SubscriptionChange> subscriptions) {
  ReceivedRpc received;
  received.rpc.subscriptions = std::move(subscriptions);
  return handler_event::Message{std::move(received)};
}

/// One behaviour and one remote peer; several per test when cases need a clean start.
struct Rig {
  std::shared_ptr<ManualTimerSource> clock = test_clock();
  Behaviour behaviour = small_mesh_behaviour(clock);
  TopicHash topic{"t"};
  PeerId peer = PeerId::random();
  ConnectionId first{1};

  /// `peer` connected once with no known topics.
  void connect(GossipPeerKind kind = GossipPeerKind::GossipsubV11) {
    behaviour.connected_peers()[peer] = PeerConnections{kind, {first}};
    behaviour.peer_topics()[peer];
  }
  void receive(std::vector<SubscriptionChange> subscriptions, ConnectionId on = ConnectionId{1}) {
    behaviour.on_connection_handler_event(peer, on, rpc_with(std::move(subscriptions)));
  }
  std::vector<Event> events() {
    std::vector<Event> out;
    for (auto& command : behaviour.events()) {
      if (auto* generated = std::get_if<ToSwarmCommand::GenerateEvent>(&command.value)) out.push_back(generated->event);
    }
    return out;
  }
  /// Every handler input queued, with the connection it is addressed to.
  std::vector<std::pair<std::optional<ConnectionId>, HandlerIn>> inputs() {
    std::vector<std::pair<std::optional<ConnectionId>, HandlerIn>> out;
    for (auto& command : behaviour.events()) {
      if (auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&command.value)) {
        out.emplace_back(notify->handler.connection, notify->event);
      }
    }
    return out;
  }
  bool subscribed(const std::string& name) {
    auto it = behaviour.topic_peers().find(TopicHash{name});
    return it != behaviour.topic_peers().end() && it->second.contains(peer) &&
           behaviour.peer_topics()[peer].contains(TopicHash{name});
  }
};

struct GossipBehaviourSubscriptions : ::testing::Test, Rig {};

struct ListCase {
  const char* name;
  std::vector<SubscriptionChange> list;
  std::vector<std::size_t> expected_event_kinds;  // 1 Subscribed, 2 Unsubscribed
  bool subscribed_after;
};

TEST_F(GossipBehaviourSubscriptions, ListIsFilteredThenApplied) {
  const std::vector<ListCase> cases = {
      {"subscribe then unsubscribe cancel", {sub("t"), unsub("t")}, {}, false},
      {"subscribe, unsubscribe, subscribe", {sub("t"), unsub("t"), sub("t")}, {1}, true},
      {"same subscription twice", {sub("t"), sub("t")}, {1}, true},
      {"unsubscription from an unknown topic", {unsub("t")}, {2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig f;
    f.connect();
    f.receive(c.list);
    const PeerId& peer = f.peer;
    std::vector<std::size_t> kinds;
    for (const auto& e : f.events()) {
      kinds.push_back(e.index());
      if (e.index() == 1) {
        EXPECT_EQ(std::get<event::Subscribed>(e), (event::Subscribed{peer, topic}));
      }
      if (e.index() == 2) {
        EXPECT_EQ(std::get<event::Unsubscribed>(e), (event::Unsubscribed{peer, topic}));
      }
    }
    EXPECT_EQ(kinds, c.expected_event_kinds);
    EXPECT_EQ(f.subscribed("t"), c.subscribed_after);
    // No topic is remembered for a peer that is not subscribed to it.
    if (!c.subscribed_after) {
      EXPECT_FALSE(f.behaviour.topic_peers().contains(topic));
    }
  }
}

TEST_F(GossipBehaviourSubscriptions, SubscriberToOurEmptyMeshIsGraftedAtOnce) {
  behaviour.subscribe(topic);
  connect();
  receive({sub("t")});
  EXPECT_TRUE(behaviour.mesh()[topic].contains(peer));
  const auto commands = inputs();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], std::make_pair(std::optional{first}, HandlerIn{handler_in::JoinedMesh{}}));
  EXPECT_EQ(commands[1],
            std::make_pair(std::optional{first}, HandlerIn{handler_in::Message{ControlItem{Graft{topic}}}}));
  ASSERT_EQ(behaviour.events().size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ToSwarmCommand::GenerateEvent>(behaviour.events().back().value));
}

TEST_F(GossipBehaviourSubscriptions, MeshEntryIsRefusedButTheSubscriptionRecorded) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
  };
  const std::vector<Case> cases = {
      {"kind not yet known", [](auto& f) { f.behaviour.connected_peers()[f.peer].kind = GossipPeerKind::Floodsub; }},
      {"explicit peer", [](auto& f) { f.behaviour.explicit_peers().insert(f.peer); }},
      {"under back-off", [](auto& f) { f.behaviour.backoffs().update_backoff(f.topic, f.peer, seconds(60)); }},
      {"mesh already at its low mark", [](auto& f) { f.behaviour.mesh()[f.topic].insert(PeerId::random()); }},
      {"topic not ours", [](auto& f) { f.behaviour.mesh().erase(f.topic); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig f;
    f.behaviour.subscribe(f.topic);
    f.connect();
    c.arrange(f);
    f.receive({sub("t")});
    EXPECT_TRUE(f.subscribed("t"));
    EXPECT_FALSE(f.behaviour.mesh().contains(f.topic) && f.behaviour.mesh()[f.topic].contains(f.peer));
    EXPECT_TRUE(f.inputs().empty());
    EXPECT_EQ(f.events(), (std::vector<Event>{event::Subscribed{f.peer, f.topic}}));
  }
}

TEST_F(GossipBehaviourSubscriptions, UnsubscribingMeshPeerLeavesMeshUnderBackoff) {
  behaviour.subscribe(topic);
  connect();
  receive({sub("t")});
  behaviour.events().clear();
  receive({unsub("t")});
  EXPECT_FALSE(behaviour.mesh()[topic].contains(peer));
  EXPECT_TRUE(behaviour.backoffs().is_backoff_with_slack(topic, peer));
  EXPECT_EQ(inputs(), (std::vector{std::make_pair(std::optional{first}, HandlerIn{handler_in::LeftMesh{}})}));
  EXPECT_EQ(events(), (std::vector<Event>{event::Unsubscribed{peer, topic}}));
}

TEST_F(GossipBehaviourSubscriptions, UnknownPeerSubscriptionsAreRefusedAsAWhole) {
  behaviour.subscribe(topic);
  behaviour.connected_peers()[peer] = PeerConnections{GossipPeerKind::GossipsubV11, {first}};
  receive({sub("t"), unsub("u")});
  EXPECT_FALSE(behaviour.topic_peers().contains(topic));
  EXPECT_FALSE(behaviour.peer_topics().contains(peer));
  EXPECT_TRUE(behaviour.events().empty());
}

TEST_F(GossipBehaviourSubscriptions, TopicsPerPeerAreBounded) {
  connect();
  std::vector<SubscriptionChange> many;
  for (std::size_t i = 0; i <= Behaviour::max_topics_per_peer; ++i) many.push_back(sub("topic-" + std::to_string(i)));
  receive(many);
  EXPECT_EQ(behaviour.peer_topics()[peer].size(), Behaviour::max_topics_per_peer);
  EXPECT_EQ(events().size(), Behaviour::max_topics_per_peer);
  // A known topic can still be renewed and left at the limit.
  const TopicHash known = *behaviour.peer_topics()[peer].begin();
  behaviour.events().clear();
  receive({sub(known.hash)});
  EXPECT_EQ(events(), (std::vector<Event>{event::Subscribed{peer, known}}));
}

TEST_F(GossipBehaviourSubscriptions, PeerKindReports) {
  connect(GossipPeerKind::Floodsub);
  behaviour.on_connection_handler_event(peer, first, handler_event::PeerKind{GossipPeerKind::NotSupported});
  EXPECT_EQ(events(), (std::vector<Event>{event::GossipsubNotSupported{peer}}));
  EXPECT_EQ(behaviour.connected_peers()[peer].kind, GossipPeerKind::Floodsub);
  behaviour.on_connection_handler_event(peer, first, handler_event::PeerKind{GossipPeerKind::GossipsubV10});
  EXPECT_EQ(behaviour.connected_peers()[peer].kind, GossipPeerKind::GossipsubV10);
  behaviour.on_connection_handler_event(peer, first, handler_event::PeerKind{GossipPeerKind::GossipsubV11});
  EXPECT_EQ(behaviour.connected_peers()[peer].kind, GossipPeerKind::GossipsubV10);

  const PeerId stranger = PeerId::random();
  behaviour.on_connection_handler_event(stranger, first, handler_event::PeerKind{GossipPeerKind::GossipsubV11});
  EXPECT_FALSE(behaviour.connected_peers().contains(stranger));
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
