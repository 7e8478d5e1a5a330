// The milestone of the node layer: nodes built as start-up builds them, each with its own
// identity and store, on 127.0.0.1 with ports of the system's choice.
#include <gtest/gtest.h>

#include "core/identity/topics.hpp"
#include "core/node/census_timer.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "tests/core/node/two_nodes_support.hpp"

namespace corvetail::core {
namespace {

using testing::SwarmNode;

class TwoNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SwarmNode* node : {&a, &b}) {
      auto started = node->start(io, network_key);
      ASSERT_TRUE(started) << started.error().message;
    }
  }

  testing::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = testing::test_network_key(0x5a);
  SwarmNode a, b;
};

TEST_F(TwoNodes, SealedGroupMessageTravelsByGossipAndIsStored) {
  const std::string group = uuid_v4();
  const std::string topic = group_topic(group);
  auto shared = testing::share_group_key(a.participant, b.participant, group);
  ASSERT_TRUE(shared) << shared.error().message;
  auto ready = testing::connect_on_topic(io, a, b, topic);
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ(a.identified.at(*b.id).agent_version, testing::kTestAgent);
  EXPECT_EQ(b.identified.at(*a.id).agent_version, testing::kTestAgent);

  auto outgoing = testing::seal_group_text(a.participant, group, "hola desde A");
  ASSERT_TRUE(outgoing) << outgoing.error().message;
  ASSERT_TRUE(a.publish(topic, outgoing->payload));
  ASSERT_TRUE(testing::drive_until(io, {&a, &b}, [&] { return !b.gossip.empty(); }));
  const p2p::gossipsub::GossipMessage& arrived = b.gossip.front();
  EXPECT_EQ(arrived.topic.hash, topic);
  EXPECT_EQ(arrived.source, a.id);  // the publication is signed by its author

  auto received = testing::receive_group_payload(b.participant, group, arrived.data);
  ASSERT_TRUE(received) << received.error().message;
  auto stored = get_message(*b.participant.store, group, outgoing->message.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->text, "hola desde A");
  EXPECT_EQ((*stored)->sender_peer_id, a.participant.peer_id_bytes);
  EXPECT_EQ((*stored)->timestamp, outgoing->message.timestamp);
  EXPECT_EQ(verify_message_seal(to_envelope_form(**stored)), SealCheck::Valid);
  // Building the swarms started the census timer once for the whole process.
  EXPECT_FALSE(start_census_timer(io, NetworkChangeMode::RedialOnly));
}

TEST_F(TwoNodes, NodeWithAnotherNetworkKeyCannotConnect) {
  SwarmNode stranger;
  auto started = stranger.start(io, testing::test_network_key(0xa5));
  ASSERT_TRUE(started) << started.error().message;
  auto address = testing::listen_on_loopback(io, b);
  ASSERT_TRUE(address) << address.error().message;

  ASSERT_TRUE(stranger.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {*address})));
  ASSERT_TRUE(testing::drive_until(io, {&stranger, &b}, [&] { return stranger.outgoing_errors > 0; }));
  EXPECT_FALSE(stranger.swarm->is_connected(*b.id));
  EXPECT_TRUE(b.connected.empty());
  // The key was the only difference: a node of the network still gets in.
  auto connected = testing::connect(io, a, b);
  EXPECT_TRUE(connected) << connected.error().message;
  // Three swarms were built; the census timer was started once for the whole process.
  EXPECT_FALSE(start_census_timer(io, NetworkChangeMode::RedialOnly));
}

}  // namespace
}  // namespace corvetail::core
