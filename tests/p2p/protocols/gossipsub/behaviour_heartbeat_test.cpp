/*
 * Heartbeats are run one at a time by hand, and the tests check what a single beat changes and
 * whom it tells. A beat keeps each mesh between its bounds by grafting and pruning, looks after
 * fanout topics and explicit peers, gossips IHAVEs to peers outside the mesh, sends the pooled
 * control items and ages the message cache. A test sets up peers and meshes directly in the
 * behaviour's maps, calls the rig's heartbeat() and reads the result grouped by peer. The clock is
 * manual and independent of the beats, so a test that depends on elapsed time must advance it
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/test_clock.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::seconds;

// Initialised by position as target, low mark, high mark and minimum of outbound peers.
struct MeshBounds {
  std::uint64_t n, low, high, outbound_min;
};
// Two sets of bounds are used: a small mesh without an outbound quota, and a larger one where the
// quota of 2 matters.
constexpr MeshBounds node_bounds{2, 1, 4, 0};
constexpr MeshBounds default_bounds{6, 5, 12, 2};

// Returns the builder and not the finished config, so that a test can add a setting of its own
// before the rig builds it. Ids equal the message data, as the rig's cache() assumes.
ConfigBuilder config_with(MeshBounds bounds) {
  ConfigBuilder builder;
  builder.mesh_n(bounds.n).mesh_n_low(bounds.low).mesh_n_high(bounds.high).mesh_outbound_min(bounds.outbound_min);
  builder.gossip_min_peers(1).message_id_function([](const GossipMessage& m) { return MessageId{m.data}; });
  return builder;
}

/// What the heartbeat told each peer's handlers.
struct Told {
  std::vector<ControlItem> control;
  int joined = 0;
  int left = 0;
  // The connection of each command, in queue order, to check which of several connections was
  // chosen.
  std::vector<std::optional<ConnectionId>> connections;
};

struct HeartbeatRig {
  explicit HeartbeatRig(const ConfigBuilder& builder = config_with(node_bounds))
      : behaviour(Behaviour::create(authenticity::Signed{Keypair::generate_ed25519()}, builder.build().value(), clock)
                      .value()) {}

  std::shared_ptr<ManualTimerSource> clock = test_clock();  // before the behaviour, which reads it
  Behaviour behaviour;
  TopicHash topic{"t"};
  std::uint64_t next_connection = 1;

  // Records the peer without swarm events, so nothing is queued. An empty topic list gives a
  // connected peer that has announced nothing.
  PeerId connect(GossipPeerKind kind = GossipPeerKind::GossipsubV11, std::vector<TopicHash> topics = {TopicHash{"t"}}) {
    const PeerId peer = PeerId::random();
    behaviour.connected_peers()[peer] = PeerConnections{kind, {ConnectionId{next_connection++}}};
    auto& known = behaviour.peer_topics()[peer];
    for (const auto& t : topics) {
      known.insert(t);
      behaviour.topic_peers()[t].insert(peer);
    }
    return peer;
  }
  std::vector<PeerId> connect_many(std::size_t count) {
    std::vector<PeerId> peers;
    for (std::size_t i = 0; i < count; ++i) peers.push_back(connect());
    return peers;
  }
  // Indexing creates the mesh entry on first use, and that entry is what subscribes the behaviour
  // to "t". Some tests call this for that effect alone.
  std::set<PeerId>& mesh() { return behaviour.mesh()[topic]; }
  void cache(const std::string& data) {
    RawMessage message;
    message.data = to_bytes(data);
    message.topic = topic;
    message.validated = true;
    behaviour.mcache().put(MessageId{to_bytes(data)}, message);
  }
  // Clears the queue first, so the result covers this beat only; a peer missing from the map was
  // told nothing. The commands stay in events() afterwards for tests that look for other kinds,
  // such as dials.
  std::map<PeerId, Told> heartbeat() {
    behaviour.events().clear();
    behaviour.gossipsub_heartbeat();
    std::map<PeerId, Told> told;
    for (auto& command : behaviour.events()) {
      auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&command.value);
      if (notify == nullptr) continue;
      Told& entry = told[notify->peer_id];
      entry.connections.push_back(notify->handler.connection);
      if (std::holds_alternative<handler_in::JoinedMesh>(notify->event)) ++entry.joined;
      if (std::holds_alternative<handler_in::LeftMesh>(notify->event)) ++entry.left;
      if (auto* message = std::get_if<handler_in::Message>(&notify->event)) {
        // std::get throws if the message is not a control item, so a beat that sent anything else,
        // such as a publication, would fail the test.
        entry.control.push_back(std::get<ControlItem>(message->item));
      }
    }
    return told;
  }
  std::size_t count_outbound() {
    return static_cast<std::size_t>(std::count_if(mesh().begin(), mesh().end(), [&](const PeerId& peer) {
      return behaviour.outbound_peers().contains(peer);
    }));
  }
};

struct MeshLowCase {
  std::string name;
  MeshBounds bounds;
  std::size_t mesh_size;
  std::size_t candidates;
  std::size_t expected_size;
};

TEST(GossipHeartbeat, LowMeshesAreFilledFromEligiblePeers) {
  // A mesh is filled up to the target, but not before it has fallen below the low mark. With
  // default_bounds 4 is below 5 and grows to 6; with node_bounds 1 is not below 1 and stays,
  // although the target is 2.
  const std::vector<MeshLowCase> cases = {
      {"node: empty mesh", node_bounds, 0, 10, 2},
      {"node: one peer is enough", node_bounds, 1, 10, 1},
      {"node: four peers are left alone", node_bounds, 4, 10, 4},
      {"default: one below the low mark", default_bounds, 4, 10, 6},
      {"default: too few candidates", default_bounds, 0, 3, 3},
  };
  for (const auto& c : cases) {
    HeartbeatRig rig(config_with(c.bounds));
    for (const auto& peer : rig.connect_many(c.mesh_size)) rig.mesh().insert(peer);
    // Taken before the candidates connect, to tell old members from new ones. With a mesh size of
    // 0 this call is also what creates the mesh entry.
    const std::set<PeerId> before = rig.mesh();
    rig.connect_many(c.candidates);
    const auto told = rig.heartbeat();
    EXPECT_EQ(rig.mesh().size(), c.expected_size) << c.name;
    for (const auto& peer : rig.mesh()) {
      // A peer that was already in the mesh must not be grafted again.
      if (before.contains(peer)) {
        EXPECT_FALSE(told.contains(peer)) << c.name;
        continue;
      }
      ASSERT_TRUE(told.contains(peer)) << c.name;
      EXPECT_EQ(told.at(peer).control, (std::vector<ControlItem>{Graft{rig.topic}})) << c.name;
      EXPECT_EQ(told.at(peer).joined, 1) << c.name;
    }
    // Just the newcomers are told something: growing from 4 to 6 gives two entries. Nothing is
    // cached, so no IHAVE adds to the count.
    EXPECT_EQ(told.size(), c.expected_size - c.mesh_size) << c.name;
  }
}

TEST(GossipHeartbeat, IneligiblePeersAreNeverGrafted) {
  HeartbeatRig rig;
  const PeerId explicit_peer = rig.connect();
  rig.behaviour.explicit_peers().insert(explicit_peer);
  const PeerId backing_off = rig.connect();
  rig.behaviour.backoffs().update_backoff(rig.topic, backing_off, seconds(60));
  rig.connect(GossipPeerKind::Floodsub);
  rig.connect(GossipPeerKind::NotSupported);
  rig.behaviour.topic_peers()[rig.topic].insert(PeerId::random());  // subscribed but not connected
  const auto told = rig.heartbeat();
  EXPECT_TRUE(rig.mesh().empty());
  EXPECT_TRUE(told.empty());
}

struct MeshHighCase {
  std::string name;
  MeshBounds bounds;
  std::size_t mesh_size;
  std::size_t outbound;
  std::size_t expected_outbound;
};

TEST(GossipHeartbeat, HighMeshesAreCutToTheTargetKeepingOutboundPeers) {
  // A mesh above the high mark is cut to the target, not to the mark: 5 exceeds 4 and becomes 2,
  // 13 exceeds 12 and becomes 6. With two outbound peers both must survive, since the quota is 2.
  const std::vector<MeshHighCase> cases = {
      {"node: five peers", node_bounds, 5, 0, 0},
      {"default: all outbound", default_bounds, 13, 13, 6},
      {"default: two outbound", default_bounds, 13, 2, 2},
  };
  for (const auto& c : cases) {
    HeartbeatRig rig(config_with(c.bounds));
    const auto peers = rig.connect_many(c.mesh_size);
    rig.mesh().insert(peers.begin(), peers.end());
    // Marks the first peers as dialled by us; the rest count as inbound.
    for (std::size_t i = 0; i < c.outbound; ++i) rig.behaviour.outbound_peers().insert(peers[i]);
    const auto told = rig.heartbeat();
    EXPECT_EQ(rig.mesh().size(), c.bounds.n) << c.name;
    EXPECT_EQ(rig.count_outbound(), c.expected_outbound) << c.name;
    // One entry per removed peer: 13 - 6 gives seven, and those who stay hear nothing.
    EXPECT_EQ(told.size(), c.mesh_size - c.bounds.n) << c.name;
    for (const auto& [peer, what] : told) {
      EXPECT_FALSE(rig.mesh().contains(peer)) << c.name;
      EXPECT_EQ(what.control, (std::vector<ControlItem>{Prune{rig.topic, {}, 60}})) << c.name;
      EXPECT_EQ(what.left, 1) << c.name;
      // We keep the same 60 seconds that the PRUNE announces, so we do not graft the peer back
      // before it may accept.
      EXPECT_EQ(rig.behaviour.backoffs().backoff_expiry(rig.topic, peer), rig.clock->now() + seconds(60)) << c.name;
    }
  }
}

TEST(GossipHeartbeat, OutboundQuotaIsFilledWithOutboundPeers) {
  HeartbeatRig rig(config_with(default_bounds));
  // Five members is exactly the low mark, so the ordinary filling does not start and what is added
  // comes from the outbound quota.
  for (const auto& peer : rig.connect_many(5)) rig.mesh().insert(peer);
  for (const auto& peer : rig.connect_many(3)) rig.behaviour.outbound_peers().insert(peer);
  rig.connect_many(3);  // inbound candidates stay out
  rig.heartbeat();
  // The quota of 2 is met with two of the three outbound candidates. The mesh thereby grows to 7,
  // past the target of 6 but under the high mark.
  EXPECT_EQ(rig.mesh().size(), 7U);
  EXPECT_EQ(rig.count_outbound(), 2U);
}

TEST(GossipHeartbeat, UnconnectedExplicitPeersAreDialledEveryCheckPeriod) {
  // With a period of 2, the check falls on the second and fourth beat.
  HeartbeatRig rig(config_with(node_bounds).explicit_peer_check_ticks(2));
  const PeerId absent = PeerId::random();
  const PeerId present = rig.connect();
  rig.behaviour.explicit_peers().insert({absent, present});
  std::vector<std::uint64_t> dialled_at;
  for (int tick = 1; tick <= 4; ++tick) {
    rig.heartbeat();
    for (auto& command : rig.behaviour.events()) {
      if (auto* dial = std::get_if<ToSwarmCommand::Dial>(&command.value)) {
        // The connected explicit peer is not dialled, and the dial is conditional, so one already
        // under way is not doubled.
        EXPECT_EQ(dial->opts.peer_id, absent);
        EXPECT_TRUE(dial->opts.addresses.empty());
        EXPECT_EQ(dial->opts.condition, PeerCondition::DisconnectedAndNotDialing);
        dialled_at.push_back(rig.behaviour.heartbeat_ticks());
      }
    }
  }
  EXPECT_EQ(dialled_at, (std::vector<std::uint64_t>{2, 4}));
}

TEST(GossipHeartbeat, FanoutTopicsExpireAfterTheirLifetimeWithoutPublication) {
  HeartbeatRig rig;
  const Instant now = rig.clock->now();
  // The lifetime is 60 seconds and must be exceeded: 61 expires, exactly 60 stays.
  const std::vector<std::pair<std::string, int>> ages = {{"old", 61}, {"edge", 60}, {"recent", 30}};
  for (const auto& [name, age] : ages) {
    rig.behaviour.fanout()[TopicHash{name}];
    rig.behaviour.fanout_last_published()[TopicHash{name}] = now - seconds(age);
  }
  rig.heartbeat();
  EXPECT_FALSE(rig.behaviour.fanout().contains(TopicHash{"old"}));
  // The time of last publication has to go together with the topic, or it would stay behind
  // without one.
  EXPECT_FALSE(rig.behaviour.fanout_last_published().contains(TopicHash{"old"}));
  EXPECT_TRUE(rig.behaviour.fanout().contains(TopicHash{"edge"}));
  EXPECT_TRUE(rig.behaviour.fanout().contains(TopicHash{"recent"}));
}

TEST(GossipHeartbeat, FanoutDropsDepartedPeersAndIsRefilled) {
  HeartbeatRig rig;
  const TopicHash f{"f"};
  // Connected but subscribed to another topic, as if it had left "f" after being chosen; the next
  // one is not connected at all.
  const PeerId left_topic = rig.connect(GossipPeerKind::GossipsubV11, {rig.topic});
  const PeerId disconnected = PeerId::random();
  const std::vector<PeerId> subscribed = {rig.connect(GossipPeerKind::GossipsubV11, {f}),
                                          rig.connect(GossipPeerKind::GossipsubV11, {f}),
                                          rig.connect(GossipPeerKind::GossipsubV11, {f})};
  rig.behaviour.fanout()[f] = {left_topic, disconnected};
  // A fresh publication time keeps the topic from expiring, so the beat gets to repair its peers.
  rig.behaviour.fanout_last_published()[f] = rig.clock->now();
  const auto told = rig.heartbeat();
  const auto& fanout = rig.behaviour.fanout()[f];
  // Both stale peers are gone and the fanout is refilled to the mesh target of 2 from three
  // subscribers.
  EXPECT_EQ(fanout.size(), 2U);
  for (const auto& peer : fanout) EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), peer), subscribed.end());
  EXPECT_TRUE(told.empty());  // fanout peers are neither grafted nor told
}

struct GossipCase {
  std::size_t candidates;
  std::size_t expected;
};

TEST(GossipHeartbeat, IhaveGoesToAShareOfTheNonMeshPeers) {
  // Ten candidates give two targets. Three still give one, because gossip_min_peers is 1, and
  // without candidates nobody is told.
  for (const auto& c : {GossipCase{10, 2}, GossipCase{3, 1}, GossipCase{0, 0}}) {
    HeartbeatRig rig;
    const PeerId mesh_peer = rig.connect();
    // One member meets the low mark, so no GRAFT mixes with the gossip and every command seen is
    // an IHAVE.
    rig.mesh().insert(mesh_peer);
    rig.connect_many(c.candidates);
    rig.cache("m");
    const auto told = rig.heartbeat();
    EXPECT_FALSE(told.contains(mesh_peer));
    EXPECT_EQ(told.size(), c.expected) << c.candidates;
    for (const auto& [peer, what] : told) {
      EXPECT_EQ(what.control, (std::vector<ControlItem>{IHave{rig.topic, {MessageId{to_bytes("m")}}}}));
    }
  }
}

TEST(GossipHeartbeat, GraftAndIhaveLeaveAsOneFrameEach) {
  HeartbeatRig rig;
  // Called for its effect of subscribing to "t" with an empty mesh, so that this beat has to
  // graft.
  rig.mesh();
  rig.connect_many(3);
  rig.cache("m");
  rig.behaviour.events().clear();
  rig.behaviour.gossipsub_heartbeat();
  std::vector<Bytes> frames;
  for (auto& command : rig.behaviour.events()) {
    auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&command.value);
    if (notify == nullptr || !std::holds_alternative<handler_in::Message>(notify->event)) continue;
    // emplace_back returns the new empty buffer and the codec writes into it, which gives one
    // buffer per queued message.
    GossipCodec::encode(std::get<handler_in::Message>(notify->event).item, frames.emplace_back());
  }
  // RPC { control { graft { topic_id "t" } } }, twice, then RPC { control { ihave { topic_id "t", message_ids "m" } } }
  const Bytes graft{0x07, 0x1a, 0x05, 0x1a, 0x03, 0x0a, 0x01, 't'};
  const Bytes ihave{0x0a, 0x1a, 0x08, 0x0a, 0x06, 0x0a, 0x01, 't', 0x12, 0x01, 'm'};
  // Two of the three peers are grafted to reach the target; the third stays outside and so is the
  // one to receive the IHAVE. Grafts are queued ahead of gossip.
  EXPECT_EQ(frames, (std::vector<Bytes>{graft, graft, ihave}));
}

TEST(GossipHeartbeat, NoRecentMessagesNoIhave) {
  HeartbeatRig rig;
  rig.mesh().insert(rig.connect());
  rig.connect_many(10);
  // There are peers to gossip to, but an IHAVE without ids is not sent.
  EXPECT_TRUE(rig.heartbeat().empty());
}

TEST(GossipHeartbeat, LongIhaveListsAreCutToARandomSelectionPerPeer) {
  HeartbeatRig rig(config_with(node_bounds).max_ihave_ids(5));
  rig.mesh().insert(rig.connect());
  rig.connect_many(10);
  std::set<MessageId> cached;
  // Eight cached messages against a limit of 5 ids, so each list has to be cut.
  for (int i = 0; i < 8; ++i) {
    rig.cache("m" + std::to_string(i));
    cached.insert(MessageId{to_bytes("m" + std::to_string(i))});
  }
  const auto told = rig.heartbeat();
  ASSERT_EQ(told.size(), 2U);
  for (const auto& [peer, what] : told) {
    ASSERT_EQ(what.control.size(), 1U);
    const auto& advertised = std::get<IHave>(what.control[0]).message_ids;
    // A set drops repeats, so a size of 5 proves that the ids differ; its sorted order is also
    // what std::includes requires.
    const std::set<MessageId> distinct(advertised.begin(), advertised.end());
    EXPECT_EQ(distinct.size(), 5U);
    EXPECT_TRUE(std::includes(cached.begin(), cached.end(), distinct.begin(), distinct.end()));
  }
}

TEST(GossipHeartbeat, PooledControlLeavesOnTheNewestConnection) {
  HeartbeatRig rig;
  // Without topics the peer gives the beat no reason to graft or gossip, so the pooled item is all
  // it can receive.
  const PeerId peer = rig.connect(GossipPeerKind::GossipsubV11, {});
  // Added at the end of the list, where the newest connection stands; the first has id 1.
  rig.behaviour.connected_peers()[peer].connections.push_back(ConnectionId{99});
  rig.behaviour.control_pool_add(peer, IWant{{MessageId{to_bytes("x")}}});
  rig.behaviour.pending_iwant_ids().insert(MessageId{to_bytes("x")});
  const auto told = rig.heartbeat();
  ASSERT_TRUE(told.contains(peer));
  EXPECT_EQ(told.at(peer).control, (std::vector<ControlItem>{IWant{{MessageId{to_bytes("x")}}}}));
  EXPECT_EQ(told.at(peer).connections, (std::vector<std::optional<ConnectionId>>{ConnectionId{99}}));
  EXPECT_TRUE(rig.behaviour.control_pool().empty());
  // Pending ids are dropped with the pool, so a message that did not arrive can be asked for again
  // after the beat.
  EXPECT_TRUE(rig.behaviour.pending_iwant_ids().empty());
}

TEST(GossipHeartbeat, CachedMessagesAreGossipedThreeWindowsAndServedFive) {
  HeartbeatRig rig;
  const PeerId asking = rig.connect();
  // Keeps the mesh at its low mark and this peer out of the gossip, leaving the other as the sole
  // target.
  rig.mesh().insert(asking);
  rig.connect();  // the gossip target outside the mesh
  rig.cache("m");
  const MessageId id{to_bytes("m")};
  std::vector<bool> gossiped;
  for (int beat = 0; beat < 4; ++beat) {
    const auto told = rig.heartbeat();
    gossiped.push_back(std::any_of(told.begin(), told.end(), [](const auto& entry) {
      return std::any_of(entry.second.control.begin(), entry.second.control.end(),
                         [](const ControlItem& item) { return std::holds_alternative<IHave>(item); });
    }));
  }
  EXPECT_EQ(gossiped, (std::vector<bool>{true, true, true, false}));
  // After four beats the message is no longer advertised but can still be had. The margin serves
  // peers whose IWANT comes some time after the IHAVE; the fifth beat removes it.
  EXPECT_TRUE(rig.behaviour.mcache().get_for_iwant(id, asking));
  rig.heartbeat();
  EXPECT_FALSE(rig.behaviour.mcache().get_for_iwant(id, asking));
}

TEST(GossipHeartbeat, PrunedPeerReturnsOnlyAfterItsBackoffAndTheSlack) {
  HeartbeatRig rig;
  const PeerId peer = rig.connect();
  rig.mesh().insert(peer);
  ReceivedRpc prune;
  prune.rpc.control = {Prune{rig.topic, {}, 2}};
  // Connection 1 is the id the rig gave to its first peer.
  rig.behaviour.on_connection_handler_event(peer, ConnectionId{1}, handler_event::Message{prune});
  // The mesh is empty but its entry remains, so each beat below wants to refill it and the
  // back-off alone holds the peer back.
  ASSERT_TRUE(rig.mesh().empty());
  std::vector<bool> grafted;
  for (int beat = 1; beat <= 4; ++beat) {
    // Advanced before the beat, so beat n runs n seconds after the PRUNE and the peer returns at
    // second 4.
    rig.clock->advance(seconds(1));
    rig.heartbeat();
    grafted.push_back(rig.mesh().contains(peer));
  }
  // Back-off ends 2 s after the PRUNE; one heartbeat of slack later the store lets go.
  EXPECT_EQ(grafted, (std::vector<bool>{false, false, false, true}));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
