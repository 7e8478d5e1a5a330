/*
 * Publishes through a behaviour and checks who is sent the message, what is cached and which error
 * comes back. Peers are written straight into the behaviour's maps, and published empties the
 * event queue, so a look at it shows what was sent since the last one. The id function returns the
 * message data, so equal data counts as a duplicate even though sequence numbers differ.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/test_clock.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::seconds;

struct GossipBehaviourPublish : ::testing::Test {
  std::shared_ptr<ManualTimerSource> clock = test_clock();
  Keypair keypair = Keypair::generate_ed25519();
  TopicHash topic{"t"};
  std::uint64_t next_connection = 1;

  Behaviour make(bool flood, std::uint64_t max_size = 65536) {
    auto config = ConfigBuilder()
                      .mesh_n(2)
                      .mesh_n_low(1)
                      .mesh_n_high(4)
                      .mesh_outbound_min(0)
                      .flood_on_publish(flood)
                      .max_transmission_size(max_size)
                      .message_id_function([](const GossipMessage& m) { return MessageId{m.data}; })
                      .build()
                      .value();
    return Behaviour::create(authenticity::Signed{keypair}, config, clock).value();
  }

  PeerId connect(Behaviour& b, bool subscribed) {
    const PeerId peer = PeerId::random();
    b.connected_peers()[peer] = PeerConnections{GossipPeerKind::GossipsubV11, {ConnectionId{next_connection++}}};
    // Creates an empty topic set, so that an unsubscribed peer is still known to the behaviour.
    b.peer_topics()[peer];
    if (subscribed) {
      b.peer_topics()[peer].insert(topic);
      b.topic_peers()[topic].insert(peer);
    }
    return peer;
  }

  // Throws on any command that is not a Publish, which makes each call a check that nothing else
  // was queued.
  static std::vector<std::pair<PeerId, RawMessage>> published(Behaviour& b) {
    std::vector<std::pair<PeerId, RawMessage>> out;
    for (auto& command : b.events()) {
      auto& notify = std::get<ToSwarmCommand::NotifyHandler>(command.value);
      auto& item = std::get<handler_in::Message>(notify.event).item;
      out.emplace_back(notify.peer_id, std::get<Publish>(item).message);
    }
    b.events().clear();
    return out;
  }
};

TEST_F(GossipBehaviourPublish, FloodReachesEverySubscriberWithASignedMessage) {
  Behaviour b = make(true);
  const PeerId a = connect(b, true);
  const PeerId c = connect(b, true);
  connect(b, false);
  // One subscriber is in the mesh and one is not; flooding has to reach both.
  b.mesh()[topic] = {a};
  auto id = b.publish(topic, {1, 2});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, (MessageId{{1, 2}}));
  const auto sent = published(b);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ((std::set<PeerId>{sent[0].first, sent[1].first}), (std::set<PeerId>{a, c}));
  const RawMessage& message = sent[0].second;
  EXPECT_EQ(message.source, PeerId::from_public_key(keypair.public_key()));
  // An ed25519 public key can be recovered from the peer id, so the message need not carry it.
  EXPECT_FALSE(message.key);
  EXPECT_TRUE(message.validated);
  // Taking the message through its proto form and validating it strictly shows that the signature
  // fits what is sent.
  EXPECT_TRUE(std::holds_alternative<RawMessage>(validate_message(message.to_proto(), ValidationMode::RequireSignature)));
  EXPECT_TRUE(b.fanout().empty());
  EXPECT_TRUE(b.duplicate_cache().contains(*id));
}

TEST_F(GossipBehaviourPublish, ErrorsCacheNothingButConsumeSequenceNumbers) {
  Behaviour b = make(true);
  EXPECT_EQ(b.publish(topic, {1}).error().kind, PublishError::Kind::InsufficientPeers);
  EXPECT_FALSE(b.duplicate_cache().contains(MessageId{{1}}));
  connect(b, true);
  ASSERT_TRUE(b.publish(topic, {2}));
  const auto first = published(b)[0].second.sequence_number.value();
  // The refused duplicate uses up a number too: it takes first + 1, and {3} gets first + 2.
  EXPECT_EQ(b.publish(topic, {2}).error().kind, PublishError::Kind::Duplicate);
  ASSERT_TRUE(b.publish(topic, {3}));
  EXPECT_EQ(published(b)[0].second.sequence_number.value(), first + 2);

  clock->advance(seconds(61));
  b.duplicate_cache().insert(MessageId{{9}});  // the sweep forgets the old id
  EXPECT_TRUE(b.publish(topic, {2}));
}

// Data published a moment ago goes again when asked to, to the one subscriber named (the one
// that arrived since), with the same id; a peer not on the topic gets nothing.
TEST_F(GossipBehaviourPublish, PublishingAgainSendsWhatTheDuplicateCacheHoldsToOnePeer) {
  Behaviour b = make(true);
  connect(b, true);
  ASSERT_TRUE(b.publish(topic, {2}));
  // Empties the queue, so that the one message found later is the repeat.
  published(b);
  const PeerId late = connect(b, true);
  const PeerId elsewhere = connect(b, false);
  EXPECT_EQ(b.publish(topic, {2}).error().kind, PublishError::Kind::Duplicate);
  auto again = b.publish_again_to(topic, {2}, late);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (MessageId{{2}}));
  const auto sent = published(b);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, late);
  EXPECT_EQ(sent[0].second.data, (Bytes{2}));

  EXPECT_EQ(b.publish_again_to(topic, {2}, elsewhere).error().kind, PublishError::Kind::InsufficientPeers);
  EXPECT_TRUE(published(b).empty());
}

TEST_F(GossipBehaviourPublish, SizeLimitIsInclusive) {
  Behaviour probe = make(true, 1000);
  connect(probe, true);
  ASSERT_TRUE(probe.publish(topic, Bytes(100, 1)));
  // Takes off the 100 data bytes and their one length byte, leaving the cost of the rest. Had that
  // been 120 bytes, fitting would be 1000 - 120 - 2 = 878, and 120 + 2 + 878 gives exactly 1000.
  const std::size_t overhead = published(probe)[0].second.encoded_len() - 100 - 1;  // data length grows by one byte
  Behaviour b = make(true, 1000);
  connect(b, true);
  const std::size_t fitting = 1000 - overhead - 2;  // two-byte length of data above 127
  EXPECT_TRUE(b.publish(topic, Bytes(fitting, 1)));
  EXPECT_EQ(published(b)[0].second.encoded_len(), 1000u);
  EXPECT_EQ(b.publish(topic, Bytes(fitting + 1, 2)).error().kind, PublishError::Kind::MessageTooLarge);
}

TEST_F(GossipBehaviourPublish, WithoutFloodAFanoutIsDrawnOnceAndReused) {
  Behaviour b = make(false);
  for (int i = 0; i < 4; ++i) connect(b, true);
  ASSERT_TRUE(b.publish(topic, {1}));
  // A copy, not a reference, so that the later comparison is with the first draw.
  const auto fanout = b.fanout()[topic];
  EXPECT_EQ(fanout.size(), 2u);
  EXPECT_EQ(published(b).size(), 2u);
  EXPECT_EQ(b.fanout_last_published()[topic], clock->now());
  // The second publish has to keep the same two peers and still move the time of last use forward.
  clock->advance(seconds(5));
  ASSERT_TRUE(b.publish(topic, {2}));
  EXPECT_EQ(b.fanout()[topic], fanout);
  EXPECT_EQ(b.fanout_last_published()[topic], clock->now());
  for (const auto& [peer, message] : published(b)) EXPECT_TRUE(fanout.contains(peer));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
