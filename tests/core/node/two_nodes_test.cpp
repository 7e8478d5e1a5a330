// The milestone of the node layer: nodes built as start-up builds them, each with its own
// identity and store, on 127.0.0.1 with ports of the system's choice.
#include <gtest/gtest.h>

#include "core/crypto/group_row_seal.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_publish.hpp"
#include "core/messaging/group_receive.hpp"
#include "core/messaging/group_send.hpp"
#include "core/node/census_timer.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "core/util/uuid.hpp"
#include "examples/local_nodes.hpp"

namespace corvetail::core {
namespace {

using examples::SwarmNode;

class TwoNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SwarmNode* node : {&a, &b}) {
      auto started = node->start(io, network_key);
      ASSERT_TRUE(started) << started.error().message;
    }
  }

  void group_message_arrives(SwarmNode& a, SwarmNode& b, std::string_view where);

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x5a);
  SwarmNode a, b;
};

// Over TCP (private network, Noise, yamux) and over QUIC alone, the same message arrives.
TEST_F(TwoNodes, SealedGroupMessageTravelsByGossipAndIsStored) {
  for (std::string_view where : {examples::kLoopbackTcp, examples::kLoopbackQuic}) {
    SCOPED_TRACE(where);
    SwarmNode sender, receiver;
    for (SwarmNode* node : {&sender, &receiver}) {
      auto started = node->start(io, network_key);
      ASSERT_TRUE(started) << started.error().message;
    }
    group_message_arrives(sender, receiver, where);
  }
  // Building the swarms started the census timer once for the whole process.
  EXPECT_FALSE(start_census_timer(io, NetworkChangeMode::RedialOnly));
}

void TwoNodes::group_message_arrives(SwarmNode& a, SwarmNode& b, std::string_view where) {
  const std::string group = uuid_v4();
  const std::string topic = group_topic(group);
  auto shared = examples::share_group_key(a.participant, b.participant, group);
  ASSERT_TRUE(shared) << shared.error().message;
  auto ready = examples::connect_on_topic(io, a, b, topic, where);
  ASSERT_TRUE(ready) << ready.error().message;
  const bool quic = where == examples::kLoopbackQuic;
  for (auto [node, peer] : {std::pair{&a, *b.id}, std::pair{&b, *a.id}}) {
    EXPECT_EQ(node->remote_addresses.at(peer).to_string().find("/quic-v1") != std::string::npos, quic);
  }
  EXPECT_EQ(a.identified.at(*b.id).agent_version, examples::kExampleAgent);
  EXPECT_EQ(b.identified.at(*a.id).agent_version, examples::kExampleAgent);

  const ChatMessage draft = compose_text_message({group, "hola desde A", ""}, a.participant.peer_id_bytes, "A");
  auto outgoing = seal_for_group(*a.participant.store, a.participant.keypair, draft, {});
  ASSERT_TRUE(outgoing) << seal_refusal_text(outgoing.error());
  ASSERT_TRUE(publish_to_group(a.gossipsub(), group, outgoing->envelope));
  ASSERT_TRUE(examples::drive_until(io, {&a, &b}, [&] { return !b.gossip.empty(); }));
  const p2p::gossipsub::GossipMessage& arrived = b.gossip.front();
  EXPECT_EQ(arrived.topic.hash, topic);
  EXPECT_EQ(arrived.source, a.id);  // the publication is signed by its author

  auto received = receive_group_publication(*b.participant.store, b.participant.peer_id_bytes, arrived.topic.hash,
                                            arrived.data, InsertOrigin::OtherPeer);
  ASSERT_TRUE(received) << describe(received.error());
  EXPECT_EQ(received->stored, InsertOutcome::Inserted);
  auto stored = get_message(*b.participant.store, group, draft.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->text, "hola desde A");
  EXPECT_EQ((*stored)->sender_peer_id, a.participant.peer_id_bytes);
  EXPECT_EQ((*stored)->timestamp, draft.timestamp);
  EXPECT_EQ(verify_message_seal(to_envelope_form(**stored)), SealCheck::Valid);
}

TEST_F(TwoNodes, NodeWithAnotherNetworkKeyCannotConnect) {
  SwarmNode stranger;
  auto started = stranger.start(io, examples::example_network_key(0xa5));
  ASSERT_TRUE(started) << started.error().message;
  auto address = examples::listen_on_loopback(io, b);
  ASSERT_TRUE(address) << address.error().message;

  ASSERT_TRUE(stranger.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {*address})));
  ASSERT_TRUE(examples::drive_until(io, {&stranger, &b}, [&] { return stranger.outgoing_errors > 0; }));
  EXPECT_FALSE(stranger.swarm->is_connected(*b.id));
  EXPECT_TRUE(b.connected.empty());
  // The key was the only difference: a node of the network still gets in.
  auto connected = examples::connect(io, a, b);
  EXPECT_TRUE(connected) << connected.error().message;
  // Three swarms were built; the census timer was started once for the whole process.
  EXPECT_FALSE(start_census_timer(io, NetworkChangeMode::RedialOnly));
}

}  // namespace
}  // namespace corvetail::core
