/*
 * Pins the gossip message id to the lower-case hex SHA-256 of the data, held as 64 text bytes
 * rather than 32 raw ones.
 */
#include "core/node/gossip_message_id.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using p2p::gossipsub::GossipMessage;

std::string text_of(const p2p::gossipsub::MessageId& id) { return std::string(id.bytes.begin(), id.bytes.end()); }

TEST(GossipMessageIdTest, HexSha256OfTheDataAlone) {
  GossipMessage first{p2p::PeerId::random(), to_bytes("abc"), 1, p2p::gossipsub::TopicHash{"a"}};
  // Peer, number and topic all differ from the first message, yet the ids must match, so the same
  // data arriving twice counts as one message.
  GossipMessage second{p2p::PeerId::random(), to_bytes("abc"), 9, p2p::gossipsub::TopicHash{"b"}};
  // SHA-256("abc"), the FIPS 180-2 example.
  EXPECT_EQ(text_of(gossip_message_id(first)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(gossip_message_id(first), gossip_message_id(second));

  // A message without source, number or data still gets an id, the digest of empty input.
  GossipMessage empty{std::nullopt, {}, std::nullopt, p2p::gossipsub::TopicHash{"a"}};
  EXPECT_EQ(text_of(gossip_message_id(empty)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace corvetail::core
