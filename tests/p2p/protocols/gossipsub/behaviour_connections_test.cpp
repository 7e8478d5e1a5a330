/*
 * Hand-fed swarm and handler events drive a gossipsub Behaviour here, and the tests compare the
 * commands it queues and the per-peer maps it keeps. No network runs: opening, closing or giving
 * up a connection is a direct call, and the commands wait in events() until a test takes them. The
 * central rule is that a mesh peer has one connection holding the mesh role, the newest that still
 * carries gossip, and that the role moves as connections come and go. The last test puts two
 * behaviours face to face and copies what one queues into the other as an RPC.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/test_clock.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

// The endpoint of a peer's first connection decides whether the peer counts as outbound, so the
// tests need one of each kind. The addresses are mere placeholders that nothing connects to.
const ConnectedPoint dialer{ConnectedPoint::Dialer{Multiaddr::parse("/ip4/127.0.0.1/tcp/1").value(), Endpoint::Dialer,
                                                   PortUse::New}};
const ConnectedPoint listener{ConnectedPoint::Listener{Multiaddr::parse("/ip4/127.0.0.1/tcp/2").value(),
                                                       Multiaddr::parse("/ip4/127.0.0.1/tcp/3").value()}};

// One NotifyHandler command reduced to its connection and input. The defaulted equality lets a
// test compare a whole queue, order included, with a literal list.
struct Notice {
  ConnectionId connection;
  HandlerIn input;
  bool operator==(const Notice&) const = default;
};

struct GossipBehaviourConnections : ::testing::Test {
  Behaviour behaviour =
      Behaviour::create(authenticity::Signed{Keypair::generate_ed25519()}, ConfigBuilder().build().value(),
                        test_clock())
          .value();
  PeerId peer = PeerId::random();
  TopicHash topic{"t"};
  // Connections of `peer` now open. Swarm events carry the number of other connections, which is
  // why establish() raises it after the event and close() lowers it before.
  std::size_t open = 0;

  // The first call reports 0 other connections and the second reports 1, so the behaviour can tell
  // a new peer from a further connection.
  void establish(std::uint64_t id, const ConnectedPoint& endpoint = listener) {
    behaviour.on_swarm_event(FromSwarm::ConnectionEstablished{peer, ConnectionId{id}, endpoint, {}, open});
    ++open;
  }
  // Closing the last connection reports 0 remaining, which is what makes the behaviour treat the
  // peer as gone.
  void close(std::uint64_t id) {
    --open;
    behaviour.on_swarm_event(FromSwarm::ConnectionClosed{peer, ConnectionId{id}, listener, nullptr, open});
  }
  // Empties the queue, so the next call sees just what was queued in between. std::get throws on a
  // command that is not a NotifyHandler, so a test using this also fails if, say, a dial was
  // queued.
  std::vector<Notice> drain() {
    std::vector<Notice> out;
    for (auto& command : behaviour.events()) {
      auto& notify = std::get<ToSwarmCommand::NotifyHandler>(command.value);
      EXPECT_EQ(notify.peer_id, peer);
      out.push_back(Notice{*notify.handler.connection, notify.event});
    }
    behaviour.events().clear();
    return out;
  }
  // Plants the peer in the three maps that must agree about a mesh member, without a GRAFT and so
  // without queueing anything. The new mesh entry also makes the topic one of our own
  // subscriptions, which connections established later are told about.
  void put_in_mesh() {
    behaviour.peer_topics()[peer].insert(topic);
    behaviour.topic_peers()[topic].insert(peer);
    behaviour.mesh()[topic].insert(peer);
  }
};

TEST_F(GossipBehaviourConnections, EveryConnectionGetsOurSubscriptions) {
  // Indexing creates an empty mesh for "a", and having a mesh entry is what being subscribed means
  // to the behaviour.
  behaviour.mesh()[TopicHash{"a"}];
  establish(7, dialer);
  EXPECT_EQ(drain(), (std::vector<Notice>{{ConnectionId{7}, handler_in::Message{Subscribe{TopicHash{"a"}}}}}));
  // A fresh peer is recorded as Floodsub; a PeerKind event from the handler is what reports
  // another kind.
  EXPECT_EQ(behaviour.connected_peers()[peer].kind, GossipPeerKind::Floodsub);
  EXPECT_TRUE(behaviour.peer_topics()[peer].empty());
  EXPECT_TRUE(behaviour.outbound_peers().contains(peer));
  establish(8);
  EXPECT_EQ(drain(), (std::vector<Notice>{{ConnectionId{8}, handler_in::Message{Subscribe{TopicHash{"a"}}}}}));
}

TEST_F(GossipBehaviourConnections, NotSubscribedSendsNothingAndAcceptedFirstIsNotOutbound) {
  establish(1, listener);
  // The peer stays inbound although we dialled this second connection: the direction was settled
  // by the first.
  establish(2, dialer);
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(behaviour.outbound_peers().contains(peer));
}

TEST_F(GossipBehaviourConnections, BlacklistedPeerIsRecordedButNotServed) {
  behaviour.mesh()[topic];
  behaviour.blacklisted_peers().insert(peer);
  establish(1, dialer);
  // With the peer in the mesh, the second connection would normally bring a role change as well as
  // subscriptions, so the empty queue below covers both.
  put_in_mesh();
  establish(2);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(behaviour.connected_peers()[peer].connections, (std::vector<ConnectionId>{{1}, {2}}));
  EXPECT_TRUE(behaviour.outbound_peers().contains(peer));
}

TEST_F(GossipBehaviourConnections, NewestConnectionTakesTheMeshRole) {
  establish(1);
  put_in_mesh();
  establish(2);
  establish(3);
  const HandlerIn ours = handler_in::Message{Subscribe{topic}};
  // The new connection is told it joined before the old one is told it left, and our subscriptions
  // follow. Connection 1 gets no subscription because it was established before the topic had a
  // mesh entry.
  EXPECT_EQ(drain(), (std::vector<Notice>{{ConnectionId{2}, handler_in::JoinedMesh{}},
                                          {ConnectionId{1}, handler_in::LeftMesh{}},
                                          {ConnectionId{2}, ours},
                                          {ConnectionId{3}, handler_in::JoinedMesh{}},
                                          {ConnectionId{2}, handler_in::LeftMesh{}},
                                          {ConnectionId{3}, ours}}));
  // The list shrinks from 1, 2, 3 to 1, 2, so the role falls back to 2. Connection 3 gets no
  // LeftMesh, since it is already gone.
  close(3);
  EXPECT_EQ(drain(), (std::vector<Notice>{{ConnectionId{2}, handler_in::JoinedMesh{}}}));
  close(1);  // the newest stays: it is told again
  EXPECT_EQ(drain(), (std::vector<Notice>{{ConnectionId{2}, handler_in::JoinedMesh{}}}));
}

TEST_F(GossipBehaviourConnections, ClosingWithoutMeshOnlyShrinksTheList) {
  establish(1);
  establish(2);
  // The peer is in no mesh, so there is no role to hand over and nothing is queued.
  close(1);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(behaviour.connected_peers()[peer].connections, (std::vector<ConnectionId>{{2}}));
}

TEST_F(GossipBehaviourConnections, LastConnectionForgetsThePeer) {
  establish(1, dialer);
  put_in_mesh();
  behaviour.fanout()[topic].insert(peer);
  close(1);
  EXPECT_FALSE(behaviour.connected_peers().contains(peer));
  EXPECT_FALSE(behaviour.peer_topics().contains(peer));
  EXPECT_FALSE(behaviour.outbound_peers().contains(peer));
  EXPECT_TRUE(behaviour.mesh()[topic].empty());
  EXPECT_TRUE(behaviour.topic_peers()[topic].empty());
  EXPECT_TRUE(behaviour.fanout()[topic].empty());
}

TEST_F(GossipBehaviourConnections, LastConnectionWithoutTopicsEntryKeepsTheRecords) {
  establish(1);
  // Forgetting a peer depends on its peer_topics entry. With the entry erased by hand, closing the
  // last connection leaves the peer in connected_peers.
  behaviour.peer_topics().erase(peer);
  close(1);
  EXPECT_TRUE(behaviour.connected_peers().contains(peer));
}

TEST_F(GossipBehaviourConnections, ClosingAnUnknownConnectionIsFatal) {
  establish(1);
  establish(2);
  // Connection 9 was never established, while the remaining count of 1 marks this as an ordinary
  // close of one of two. EXPECT_DEATH runs the call in a child process, so the abort does not end
  // the test program.
  EXPECT_DEATH(behaviour.on_swarm_event(FromSwarm::ConnectionClosed{peer, ConnectionId{9}, listener, nullptr, 1}),
               "Previously established connection to peer must be present");
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub

namespace corvetail::p2p::gossipsub {
namespace {

struct GossipBehaviourGaveUp : GossipBehaviourConnections {
  // Tells the behaviour that this connection's handler no longer does gossip. The connection
  // itself stays open, so `open` is untouched and a close() may still follow.
  void give_up(std::uint64_t id) {
    behaviour.on_connection_handler_event(peer, ConnectionId{id}, handler_event::GaveUp{});
  }
};

TEST_F(GossipBehaviourGaveUp, LastConnectionWithoutGossipTakesThePeerOutOfMeshesAndTopics) {
  establish(1);
  put_in_mesh();
  behaviour.connected_peers()[peer].kind = GossipPeerKind::GossipsubV11;
  behaviour.fanout()[TopicHash{"f"}].insert(peer);
  give_up(1);
  // The mesh is left without a LeftMesh, as no connection remains whose handler could use it.
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(behaviour.mesh()[topic].empty());
  // The topic's entry disappears with its sole subscriber. contains() is needed for this check,
  // because indexing would create the entry.
  EXPECT_FALSE(behaviour.topic_peers().contains(topic));
  EXPECT_TRUE(behaviour.fanout()[TopicHash{"f"}].empty());
  EXPECT_TRUE(behaviour.peer_topics()[peer].empty());
  // Nobody is left to carry a publication: the caller hears of it instead of losing it.
  EXPECT_EQ(behaviour.publish(topic, to_bytes("hello")).error().kind, PublishError::Kind::InsufficientPeers);
  // The given-up connection was still on record, so the peer is forgotten here and not at
  // give_up().
  close(1);
  EXPECT_FALSE(behaviour.connected_peers().contains(peer));
}

TEST_F(GossipBehaviourGaveUp, NextNewestConnectionTakesOverTheMeshRole) {
  establish(1);
  put_in_mesh();
  establish(2);
  // Discards the role change and the subscription that connection 2 caused, leaving the effect of
  // give_up() alone in the next drain.
  drain();
  give_up(2);
  EXPECT_EQ(drain(), (std::vector<Notice>{{ConnectionId{1}, handler_in::JoinedMesh{}}}));
  // Ordinary messages also pass over connection 2, although it is still open and newer, and go out
  // on 1.
  behaviour.send_message(peer, Subscribe{topic});
  EXPECT_EQ(drain(), (std::vector<Notice>{{ConnectionId{1}, handler_in::Message{Subscribe{topic}}}}));
  // The role had already moved to 1, so this close queues nothing and just removes 2 from the
  // list.
  close(2);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(behaviour.connected_peers()[peer].connections, (std::vector<ConnectionId>{{1}}));
  EXPECT_TRUE(behaviour.mesh()[topic].contains(peer));
}

TEST_F(GossipBehaviourGaveUp, ClosingTheLastGossipConnectionStopsCounting) {
  establish(1);
  establish(2);
  put_in_mesh();
  // Connection 1 is the older one and holds no role, so its giving up is silent.
  give_up(1);
  EXPECT_TRUE(drain().empty());
  // One connection is still open, but it has given up gossip. The peer therefore leaves the mesh
  // and its topics while it remains connected.
  close(2);
  EXPECT_TRUE(behaviour.mesh()[topic].empty());
  EXPECT_TRUE(behaviour.peer_topics()[peer].empty());
  close(1);
  EXPECT_FALSE(behaviour.connected_peers().contains(peer));
}

TEST_F(GossipBehaviourGaveUp, ALaterConnectionCountsThePeerAfresh) {
  behaviour.mesh()[topic];
  establish(1);
  put_in_mesh();
  drain();
  give_up(1);
  // One connection is already open, so this is not a new peer to the swarm, yet for gossip it
  // starts again and must announce its topics anew.
  establish(2);
  ReceivedRpc received;
  received.rpc.subscriptions = {SubscriptionChange{SubscriptionChange::Action::Subscribe, topic}};
  behaviour.on_connection_handler_event(peer, ConnectionId{2}, handler_event::Message{received});
  EXPECT_TRUE(behaviour.topic_peers()[topic].contains(peer));
  // Our subscriptions go out again over the new connection.
  const bool resent = std::any_of(behaviour.events().begin(), behaviour.events().end(), [&](const auto& command) {
    // The announcement may have queued other commands too, so the test looks for this one instead
    // of comparing the whole queue; get_if skips the other kinds without throwing.
    const auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&command.value);
    return notify != nullptr && notify->handler.connection == ConnectionId{2} &&
           notify->event == HandlerIn{handler_in::Message{Subscribe{topic}}};
  });
  EXPECT_TRUE(resent);
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub

namespace corvetail::p2p::gossipsub {
namespace {

// A writer whose program is killed and started again while the reader still holds its old
// connection (a dead QUIC connection gives no sign for a while). Both ends are real behaviours;
// what one queues for a connection is handed to the other as the RPC read off its end.
struct GossipWriterRestart : ::testing::Test {
  Keypair writer_key = Keypair::generate_ed25519();
  // Derived from writer_key, which must therefore be declared first. Reusing the key makes the
  // restarted writer the same peer to the reader.
  PeerId writer = PeerId::from_public_key(writer_key.public_key());
  PeerId reader_id = PeerId::random();
  Behaviour reader = node(Keypair::generate_ed25519());
  TopicHash topic{"group"};
  std::size_t reader_connections = 0;

  // Gives a behaviour with empty state; calling it twice with one key models a program that
  // restarts with its identity but no memory.
  static Behaviour node(const Keypair& key) {
    return Behaviour::create(authenticity::Signed{key}, ConfigBuilder().build().value(), test_clock()).value();
  }

  /// A new connection, `on_reader` at the reader's end and the writer's only one at its end,
  /// over which both handlers report the gossip version they agreed on.
  void connect(Behaviour& writer_end, ConnectionId on_reader) {
    // The count goes up after use and nothing lowers it: the reader sees 0 other connections at
    // first and 1 after the restart.
    reader.on_swarm_event(FromSwarm::ConnectionEstablished{writer, on_reader, listener, {}, reader_connections++});
    writer_end.on_swarm_event(FromSwarm::ConnectionEstablished{reader_id, kWriterEnd, dialer, {}, 0});
    reader.on_connection_handler_event(writer, on_reader, handler_event::PeerKind{GossipPeerKind::GossipsubV11});
    writer_end.on_connection_handler_event(reader_id, kWriterEnd, handler_event::PeerKind{GossipPeerKind::GossipsubV11});
  }

  /// Hands `to` everything `from` queued for `connection`, as one RPC from `sender` over `on`.
  static void carry(Behaviour& from, ConnectionId connection, Behaviour& to, const PeerId& sender, ConnectionId on) {
    ReceivedRpc received;
    auto& queued = from.events();
    for (auto it = queued.begin(); it != queued.end();) {
      const auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&it->value);
      const auto* message = notify ? std::get_if<handler_in::Message>(&notify->event) : nullptr;
      // Commands meant for another connection stay queued, so whatever the reader sends to the
      // dead connection is not delivered by accident.
      if (message == nullptr || notify->handler.connection != connection) {
        ++it;
        continue;
      }
      if (const auto* subscribe = std::get_if<Subscribe>(&message->item)) {
        received.rpc.subscriptions.push_back({SubscriptionChange::Action::Subscribe, subscribe->topic});
      } else if (const auto* publish = std::get_if<Publish>(&message->item)) {
        received.rpc.messages.push_back(publish->message);
      } else if (const auto* control = std::get_if<ControlItem>(&message->item)) {
        received.rpc.control.push_back(*control);
      }
      // Erasing invalidates `message`, so its content is copied above first. The returned iterator
      // is the next element, hence no increment on this path.
      it = queued.erase(it);
    }
    to.on_connection_handler_event(sender, on, handler_event::Message{std::move(received)});
  }
  // The reader's side goes first, so the writer knows the reader's subscriptions before its own
  // queue is carried back, including anything it queued in reply.
  void exchange(Behaviour& writer_end, ConnectionId on_reader) {
    carry(reader, on_reader, writer_end, reader_id, kWriterEnd);
    carry(writer_end, kWriterEnd, reader, writer, on_reader);
  }

  // Reads without removing, so texts from before and after the restart add up in order of arrival.
  std::vector<std::string> delivered() {
    std::vector<std::string> texts;
    for (const auto& command : reader.events()) {
      const auto* generated = std::get_if<ToSwarmCommand::GenerateEvent>(&command.value);
      const auto* message = generated ? std::get_if<event::Message>(&generated->event) : nullptr;
      if (message != nullptr) texts.emplace_back(as_text(message->message.data));
    }
    return texts;
  }

  static constexpr ConnectionId kWriterEnd{1};
};

TEST_F(GossipWriterRestart, RestartedWriterReachesTheReaderOverItsNewConnection) {
  reader.subscribe(topic);
  {
    Behaviour before = node(writer_key);
    before.subscribe(topic);
    connect(before, ConnectionId{1});
    exchange(before, ConnectionId{1});
    ASSERT_TRUE(before.publish(topic, to_bytes("antes")).has_value());
    exchange(before, ConnectionId{1});
  }  // killed: nothing closes the reader's connection 1
  // Started again, the writer has not subscribed to anything yet: it writes at once.
  Behaviour after = node(writer_key);
  // Connection 1 is still open to the reader, so its subscriptions must go out again on 2;
  // otherwise the new writer would know no subscriber and could not publish.
  connect(after, ConnectionId{2});
  exchange(after, ConnectionId{2});
  auto published = after.publish(topic, to_bytes("después"));
  ASSERT_TRUE(published.has_value()) << "publish failed, kind " << static_cast<int>(published.error().kind);
  exchange(after, ConnectionId{2});
  EXPECT_EQ(delivered(), (std::vector<std::string>{"antes", "después"}));
  // Both connections remain on record, which shows that delivery did not depend on the old one
  // being closed.
  EXPECT_EQ(reader.connected_peers()[writer].connections, (std::vector<ConnectionId>{{1}, {2}}));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
