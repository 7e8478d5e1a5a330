/*
 * Hands received RPCs to a behaviour and checks what becomes of the messages: delivery to the
 * application, forwarding to peers, a place in the caches, or a drop. The tests pin down an order
 * of checks: a foreign topic or an id already seen leads to a drop before a signature is verified,
 * so replays cost no verification. ReceiveRig bundles the behaviour, its clock and the helpers; it
 * is a base of the fixture and is also built afresh where a test needs other settings or untouched
 * state. Message ids are the data itself, so equal data means the same message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "p2p/core/log_budget.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/protocols/gossipsub/test_clock.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::seconds;

/// A behaviour whose message ids are the message data, with mesh peers on topic "t".
struct ReceiveRig {
  explicit ReceiveRig(MessageAuthenticity authenticity = authenticity::Signed{Keypair::generate_ed25519()},
                      std::optional<std::uint64_t> max_rpc_messages = std::nullopt,
                      ValidationMode mode = ValidationMode::RequireSignature)
      : behaviour(Behaviour::create(authenticity,
                                    ConfigBuilder()
                                        .mesh_n(2)
                                        .mesh_n_low(1)
                                        .mesh_n_high(4)
                                        .mesh_outbound_min(0)
                                        .max_rpc_messages(max_rpc_messages)
                                        .validation_mode(mode)
                                        .message_id_function([](const GossipMessage& m) { return MessageId{m.data}; })
                                        .build()
                                        .value(),
                                    clock)
                      .value()) {}

  std::shared_ptr<ManualTimerSource> clock = test_clock();  // before the behaviour, which reads it
  Behaviour behaviour;
  TopicHash topic{"t"};
  std::uint64_t next_connection = 1;

  // Subscribes the peer in both maps but keeps it out of the mesh; mesh_peer adds that step.
  // Neither queues a GRAFT or a notice.
  PeerId connect(const TopicHash& on = TopicHash{"t"}) {
    const PeerId peer = PeerId::random();
    behaviour.connected_peers()[peer] = PeerConnections{GossipPeerKind::GossipsubV11, {ConnectionId{next_connection++}}};
    behaviour.peer_topics()[peer].insert(on);
    behaviour.topic_peers()[on].insert(peer);
    return peer;
  }
  PeerId mesh_peer() {
    const PeerId peer = connect();
    behaviour.mesh()[topic].insert(peer);
    return peer;
  }
  // The data doubles as the message id. The sequence number is the same for each message, so it
  // can't be what tells two of them apart.
  static RawMessage message(Bytes data, std::optional<PeerId> author = std::nullopt, std::string on = "t") {
    RawMessage m;
    m.source = std::move(author);
    m.data = std::move(data);
    m.sequence_number = 7;
    m.topic = TopicHash{std::move(on)};
    return m;
  }
  // No pending signatures are attached, so these messages give the behaviour none to verify.
  void receive(const PeerId& from, std::vector<RawMessage> messages) {
    ReceivedRpc received;
    received.rpc.messages = std::move(messages);
    behaviour.on_connection_handler_event(from, ConnectionId{1}, handler_event::Message{std::move(received)});
  }
  // Reads the queue without emptying it; a test that wants only later events has to clear the
  // queue itself.
  std::vector<event::Message> delivered() {
    std::vector<event::Message> out;
    for (auto& command : behaviour.events()) {
      if (auto* generated = std::get_if<ToSwarmCommand::GenerateEvent>(&command.value)) {
        if (auto* m = std::get_if<event::Message>(&generated->event)) out.push_back(*m);
      }
    }
    return out;
  }
  // Collects recipients in a set, so two forwards to one peer would look like one.
  std::set<PeerId> forwarded_to() {
    std::set<PeerId> out;
    for (auto& command : behaviour.events()) {
      auto* notify = std::get_if<ToSwarmCommand::NotifyHandler>(&command.value);
      if (!notify) continue;
      auto* unit = std::get_if<handler_in::Message>(&notify->event);
      if (unit && std::holds_alternative<Forward>(unit->item)) {
        EXPECT_TRUE(std::get<Forward>(unit->item).message.validated);
        out.insert(notify->peer_id);
      }
    }
    return out;
  }
};

struct GossipBehaviourReceive : ::testing::Test, ReceiveRig {};

TEST_F(GossipBehaviourReceive, FirstCopyIsDeliveredThenForwardedToMeshButNotBack) {
  // Subscribing while no peer is known joins an empty mesh and queues nothing, so the mesh below
  // is made up of what mesh_peer adds.
  behaviour.subscribe(topic);
  const PeerId from = mesh_peer();
  const PeerId author = mesh_peer();
  const PeerId other = mesh_peer();
  const PeerId subscriber_outside_mesh = connect();
  receive(from, {message({1}, author)});

  const auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].propagation_source, from);
  EXPECT_EQ(events[0].message_id, MessageId{{1}});
  EXPECT_EQ(events[0].message, (GossipMessage{author, {1}, 7, topic}));
  // Delivery is queued ahead of the forwards.
  EXPECT_TRUE(std::holds_alternative<ToSwarmCommand::GenerateEvent>(behaviour.events().front().value));
  // Of the three mesh peers, the sender and the author already have the message, which leaves one.
  EXPECT_EQ(forwarded_to(), std::set<PeerId>{other});
  EXPECT_FALSE(forwarded_to().contains(subscriber_outside_mesh));
  // Kept in the message cache so that a later IWANT can be answered.
  EXPECT_TRUE(behaviour.mcache().get_for_iwant(MessageId{{1}}, other));
}

TEST_F(GossipBehaviourReceive, LaterCopiesAreDuplicatesWhateverTheirTopicOrAuthor) {
  behaviour.subscribe(topic);
  // With both topics taken, the copy on "u" has to be dropped because its id was seen, not for its
  // topic.
  behaviour.subscribe(TopicHash{"u"});
  const PeerId first = mesh_peer();
  const PeerId second = mesh_peer();
  receive(first, {message({1})});
  behaviour.events().clear();
  receive(second, {message({1}), message({1}, PeerId::random()), message({1}, std::nullopt, "u")});
  EXPECT_TRUE(behaviour.events().empty());
}

// A forged first copy is refused and leaves the id unseen, so the genuine message that follows
// is still taken; a copy of a message already seen is dropped before its signature is verified
// (a forged one is not even reported).
TEST_F(GossipBehaviourReceive, SignaturesAreVerifiedOnlyForMessagesNotSeenBefore) {
  testing::LogCapture log;
  behaviour.subscribe(topic);
  const PeerId first = mesh_peer();
  const PeerId second = mesh_peer();
  const Keypair author = Keypair::generate_ed25519();
  const Bytes signed_bytes{1, 2, 3};
  // The signature covers a byte string of its own, unrelated to the message data: the behaviour
  // checks the key, bytes and signature it is handed.
  const PendingSignature genuine{author.public_key(), signed_bytes, author.sign(signed_bytes).value()};
  PendingSignature forged = genuine;
  forged.signature[0] ^= 1;
  auto receive_signed = [&](const PeerId& from, Bytes data, const PendingSignature& signature) {
    ReceivedRpc received;
    received.rpc.messages = {message(std::move(data))};
    received.pending_signatures = {signature};
    behaviour.on_connection_handler_event(from, ConnectionId{1}, handler_event::Message{std::move(received)});
  };

  receive_signed(first, {2}, forged);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(log.lines_with("Invalid message from peer. Reason: InvalidSignature").size(), 1u);
  // Were the refused id cached, a forged copy sent early would shut out the genuine message as a
  // duplicate.
  EXPECT_FALSE(behaviour.duplicate_cache().contains(MessageId{{2}}));
  receive_signed(second, {2}, genuine);
  ASSERT_EQ(delivered().size(), 1u);
  EXPECT_EQ(delivered()[0].message_id, MessageId{{2}});

  // The id is now cached, so the forged copy has to vanish silently; a second log line would mean
  // that its signature was looked at.
  behaviour.events().clear();
  receive_signed(first, {2}, forged);
  EXPECT_TRUE(behaviour.events().empty());
  EXPECT_EQ(log.lines_with("Invalid message from peer").size(), 1u);  // no second refusal
}

// A peer that still believes this node listens on a topic sends there early: the message is
// dropped without a trace, so the copy that follows once the node subscribes is taken.
TEST_F(GossipBehaviourReceive, MessageOnForeignTopicLeavesNoTraceSoACopyAfterSubscribingIsTaken) {
  const PeerId from = connect();
  connect();
  receive(from, {message({1})});
  EXPECT_TRUE(behaviour.events().empty());
  EXPECT_FALSE(behaviour.duplicate_cache().contains(MessageId{{1}}));
  EXPECT_FALSE(behaviour.mcache().get_for_iwant(MessageId{{1}}, from));

  behaviour.subscribe(topic);
  // Joining announces the topic to the peers already known and grafts them; those events would mix
  // with the delivery.
  behaviour.events().clear();
  clock->advance(seconds(1));
  receive(from, {message({1})});
  const auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message_id, MessageId{{1}});
  EXPECT_TRUE(behaviour.duplicate_cache().contains(MessageId{{1}}));
}

// One signed message replayed at line rate on a topic this node does not take: such copies never
// become duplicates, so each must be dropped for its topic before its signature is looked at.
// The copies carry a forged signature, which a verification would refuse and report; none is.
TEST_F(GossipBehaviourReceive, ReplaysOnAForeignTopicAreDroppedBeforeTheirSignature) {
  behaviour.subscribe(topic);
  const PeerId from = connect(TopicHash{"elsewhere"});
  const Keypair author = Keypair::generate_ed25519();
  const Bytes signed_bytes{4, 5, 6};
  PendingSignature forged{author.public_key(), signed_bytes, author.sign(signed_bytes).value()};
  forged.signature[0] ^= 1;
  constexpr int kReplays = 20'000;
  testing::LogCapture log;
  for (int i = 0; i < kReplays; ++i) {
    ReceivedRpc received;
    received.rpc.messages = {message({3}, std::nullopt, "elsewhere")};
    received.pending_signatures = {forged};
    behaviour.on_connection_handler_event(from, ConnectionId{1}, handler_event::Message{std::move(received)});
  }
  EXPECT_TRUE(log.lines_with("Invalid message from peer").empty());
  // The log keeps its last lines only (the first of them may belong to a copy cut in two):
  // every copy there was dropped for its topic.
  const auto handled = log.lines_with("Handling message from peer").size();
  ASSERT_GT(handled, 100u);
  // The extra 1 covers the copy cut in two: with 500 handled copies in the log, 499 drop lines are
  // enough.
  EXPECT_GE(log.lines_with("Received message on a topic we are not subscribed to").size() + 1, handled);
  EXPECT_TRUE(behaviour.events().empty());
  EXPECT_FALSE(behaviour.duplicate_cache().contains(MessageId{{3}}));
}

// Messages on topics this node does not take are counted for their sender; only those that
// came just after we left their topic, before our UNSUBSCRIBE could reach the sender, are
// excused. The counts go with the peer's last connection.
struct ForeignTopicCase {
  const char* what;
  std::optional<seconds> left_ago;  // when we left the message's topic, if we ever took it
  // Holds messages and then unexcused: {3, 0} means three counted and all three excused.
  ForeignTopicMessages counted;
};

TEST_F(GossipBehaviourReceive, MessagesOnForeignTopicsAreCountedAndExcusedOnlyJustAfterWeLeft) {
  const std::vector<ForeignTopicCase> cases = {
      {"a topic we never took", std::nullopt, {3, 3}},
      {"a topic we left 9 s ago", seconds(9), {3, 0}},
      {"a topic we left 10 s ago", seconds(10), {3, 3}},
      {"a topic we left a minute ago", seconds(60), {3, 3}},
  };
  for (const auto& c : cases) {
    // A rig for each case, so no earlier departure or count carries over; its first peer gets
    // connection 1, the one closed below.
    ReceiveRig rig;
    const TopicHash elsewhere{"elsewhere"};
    const PeerId from = rig.connect(elsewhere);
    if (c.left_ago) {
      rig.behaviour.subscribe(elsewhere);
      rig.behaviour.unsubscribe(elsewhere);
      // Steps second by second with a heartbeat each time, so the memory of the left topic has to
      // survive nine of them to excuse the sender, and to have lapsed at ten.
      for (auto passed = seconds(0); passed < *c.left_ago; passed += seconds(1)) {
        rig.clock->advance(seconds(1));
        rig.behaviour.gossipsub_heartbeat();
      }
    }
    rig.behaviour.subscribe(rig.topic);
    rig.behaviour.events().clear();
    rig.receive(from, {message({1}, std::nullopt, "elsewhere"), message({2}, std::nullopt, "elsewhere"),
                       message({3}, std::nullopt, "t"), message({4}, std::nullopt, "elsewhere")});
    // Refers to the entry inside the behaviour, which closing the connection removes, so it must
    // not be read after that.
    const auto& counted = rig.behaviour.foreign_topic_messages()[from];
    EXPECT_EQ(counted.messages, c.counted.messages) << c.what;
    EXPECT_EQ(counted.unexcused, c.counted.unexcused) << c.what;
    EXPECT_EQ(rig.delivered().size(), 1u) << c.what << ": only the message on our topic is taken";

    // The closing 0 states that no connection to the peer remains.
    rig.behaviour.on_swarm_event(FromSwarm::ConnectionClosed{
        from, ConnectionId{1},
        ConnectedPoint{ConnectedPoint::Listener{Multiaddr::parse("/ip4/127.0.0.1/tcp/2").value(),
                                                Multiaddr::parse("/ip4/127.0.0.1/tcp/3").value()}},
        nullptr, 0});
    EXPECT_FALSE(rig.behaviour.foreign_topic_messages().contains(from)) << c.what;
  }
}

// A flood on a topic we never took shows in the log at the first message and at each tenfold.
TEST_F(GossipBehaviourReceive, AForeignTopicFloodIsToldAtEachTenfold) {
  ReceiveRig rig;
  const PeerId from = rig.connect(TopicHash{"elsewhere"});
  rig.behaviour.subscribe(rig.topic);
  testing::LogCapture log(spdlog::level::warn);
  // Ten rounds of 100 messages make 1000. The counts 1, 10 and 100 all fall within the first RPC,
  // so they have to be noticed message by message, not once for each RPC.
  for (std::uint8_t round = 0; round < 10; ++round) {
    std::vector<RawMessage> flood;
    for (std::uint8_t i = 0; i < 100; ++i) flood.push_back(message({round, i}, std::nullopt, "elsewhere"));
    rig.receive(from, std::move(flood));
  }
  EXPECT_EQ(rig.behaviour.foreign_topic_messages()[from].unexcused, 1000u);
  const auto told = log.lines_with("messages on topics it never heard us subscribe to");
  ASSERT_EQ(told.size(), 4u);
  // The trailing space matters: without it "Peer sent 1" would also match the line for 10.
  for (const auto& [line, count] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "Peer sent 1 "}, {1, "Peer sent 10 "}, {2, "Peer sent 100 "}, {3, "Peer sent 1000 "}}) {
    EXPECT_NE(told[line].find(count), std::string::npos) << told[line];
  }
}

TEST_F(GossipBehaviourReceive, ExplicitSubscriberIsForwardedToOutsideTheMesh) {
  // Subscribing before the peers exist leaves the mesh empty, so a forward can only be owed to the
  // explicit list.
  behaviour.subscribe(topic);
  const PeerId from = connect();
  const PeerId explicit_subscriber = connect();
  const PeerId explicit_elsewhere = connect(TopicHash{"u"});
  // One of the three is not on the topic and one is the sender, so a single recipient is left.
  behaviour.explicit_peers() = {explicit_subscriber, explicit_elsewhere, from};
  receive(from, {message({1})});
  EXPECT_EQ(delivered().size(), 1u);
  EXPECT_EQ(forwarded_to(), std::set<PeerId>{explicit_subscriber});
}

TEST_F(GossipBehaviourReceive, EmptyMeshDeliversWithoutForwarding) {
  behaviour.subscribe(topic);
  const PeerId from = connect();
  receive(from, {message({1})});
  EXPECT_EQ(delivered().size(), 1u);
  EXPECT_EQ(behaviour.events().size(), 1u);
  // With nobody to send to, forward_message reports false.
  EXPECT_FALSE(behaviour.forward_message(MessageId{{1}}, message({1}), from));
}

TEST_F(GossipBehaviourReceive, DroppedMessagesStayUnseen) {
  struct Case {
    const char* name;
    // Runs after the rig has its peers and before the message is received, so it may alter either
    // one.
    std::function<void(ReceiveRig&, const PeerId& from, RawMessage&)> arrange;
  };
  const std::vector<Case> cases = {
      {"blacklisted peer", [](auto& r, const PeerId& from, auto&) { r.behaviour.blacklisted_peers().insert(from); }},
      {"blacklisted source",
       [](auto& r, const PeerId&, RawMessage& m) {
         // The relaying peer stays acceptable here; it is the author alone who is blacklisted.
         m.source = PeerId::random();
         r.behaviour.blacklisted_peers().insert(*m.source);
       }},
      {"own author from another peer",
       [](auto& r, const PeerId&, RawMessage& m) {
         // The behaviour's own peer id as author, on a message that arrives from someone else.
         m.source = std::get<identity::Signing>(r.behaviour.publish_identity()).author;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRig r;
    r.behaviour.subscribe(r.topic);
    const PeerId from = r.mesh_peer();
    // A second mesh peer gives a wrong forward somewhere to go; without it the empty queue would
    // prove less.
    r.mesh_peer();
    RawMessage m = message({1});
    c.arrange(r, from, m);
    r.receive(from, {m});
    EXPECT_TRUE(r.behaviour.events().empty());
    EXPECT_FALSE(r.behaviour.duplicate_cache().contains(MessageId{{1}}));
  }
}

TEST_F(GossipBehaviourReceive, UntraceableAuthorRecognisesOwnMessagesByTheirIds) {
  // Anonymous messages name no author to compare with our own, so the ids of published messages
  // have to serve instead.
  ReceiveRig r(authenticity::Anonymous{}, std::nullopt, ValidationMode::Anonymous);
  r.behaviour.subscribe(r.topic);
  const PeerId from = r.mesh_peer();
  r.mesh_peer();
  r.behaviour.published_message_ids().insert(MessageId{{1}});
  r.receive(from, {message({1}), message({2})});
  const auto events = r.delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message_id, MessageId{{2}});
}

TEST_F(GossipBehaviourReceive, MessagesBeyondThePerRpcCapAreDropped) {
  ReceiveRig r(authenticity::Signed{Keypair::generate_ed25519()}, 2);
  r.behaviour.subscribe(r.topic);
  const PeerId from = r.connect();
  r.receive(from, {message({1}), message({2}), message({3})});
  ASSERT_EQ(r.delivered().size(), 2u);
  EXPECT_EQ(r.delivered()[1].message_id, MessageId{{2}});
  // The message over the cap is dropped without its id being cached, so it can still be taken from
  // a later RPC.
  EXPECT_FALSE(r.behaviour.duplicate_cache().contains(MessageId{{3}}));
}

TEST_F(GossipBehaviourReceive, RejectedMessagesOfTheCodecAreOnlyLogged) {
  behaviour.subscribe(topic);
  const PeerId from = mesh_peer();
  ReceivedRpc received;
  // These arrive already rejected, next to a good message in the same RPC; they must neither stop
  // its delivery nor get their ids cached.
  received.invalid_messages = {{message({1}), ValidationError::InvalidSignature},
                               {message({2}), ValidationError::InvalidSequenceNumber}};
  received.rpc.messages = {message({3})};
  behaviour.on_connection_handler_event(from, ConnectionId{1}, handler_event::Message{std::move(received)});
  const auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message_id, MessageId{{3}});
  EXPECT_FALSE(behaviour.duplicate_cache().contains(MessageId{{1}}));
}

TEST_F(GossipBehaviourReceive, FloodOfInvalidMessagesWritesABoundedLog) {
  testing::LogCapture log;
  behaviour.subscribe(topic);
  const PeerId from = mesh_peer();
  // Sends 200 separate RPCs whose messages differ in data, so a short log can't be put down to
  // duplicates or to one RPC being logged once.
  for (std::uint8_t i = 0; i < 200; ++i) {
    ReceivedRpc received;
    received.invalid_messages = {{message({i}), ValidationError::InvalidSignature}};
    behaviour.on_connection_handler_event(from, ConnectionId{1}, handler_event::Message{std::move(received)});
  }
  EXPECT_LE(log.lines_with("Invalid message from peer").size(), static_cast<std::size_t>(kLogBudgetLines));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
