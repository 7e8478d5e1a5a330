/*
 * Pins the wire format of gossip frames in both directions. A frame is a varint length followed by
 * a protobuf body, and encoding writes one item per frame. Decoding takes at most one frame from
 * the front of the caller's buffer and reports one of three outcomes: a message, nothing yet, or
 * an error. The conversion tests skip the framing and check how a decoded protobuf becomes
 * subscriptions and control items.
 */
#include "p2p/protocols/gossipsub/gossip_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvetail::p2p::gossipsub {
namespace {

// Shared by the decode tests, which is possible because decode() works on a const codec: unread
// bytes stay in the caller's buffer. The limit of 16 applies to decoding here; the static encode()
// does not use it, and the publish frame below has an 18-byte body.
const GossipCodec codec(16, ValidationMode::NoChecks);

Bytes frame(const RpcItem& item) {
  Bytes out;
  GossipCodec::encode(item, out);
  return out;
}

TEST(GossipCodecEncode, OneItemPerFrameByteForByte) {
  // Read as: body of 7 bytes, field 1 of 5 bytes, flag 08 01, then topic 12 01 74. Unsubscribe
  // writes its flag as an explicit 08 00 instead of leaving the false value out. For control items
  // the outer 1A is the control field, and the tag after its length selects the kind: 1A for
  // graft, 12 for iwant.
  EXPECT_EQ(frame(Subscribe{TopicHash{"t"}}), (Bytes{0x07, 0x0A, 0x05, 0x08, 0x01, 0x12, 0x01, 0x74}));
  EXPECT_EQ(frame(Unsubscribe{TopicHash{"t"}}), (Bytes{0x07, 0x0A, 0x05, 0x08, 0x00, 0x12, 0x01, 0x74}));
  EXPECT_EQ(frame(ControlItem{Graft{TopicHash{"t"}}}), (Bytes{0x07, 0x1A, 0x05, 0x1A, 0x03, 0x0A, 0x01, 't'}));
  EXPECT_EQ(frame(ControlItem{IWant{{MessageId{{1}}}}}), (Bytes{0x07, 0x1A, 0x05, 0x12, 0x03, 0x0A, 0x01, 0x01}));

  // The sequence number goes out as eight big-endian bytes, so 1 becomes seven zeros and a 1.
  // Fields that are not set, such as the source, leave no trace in the frame.
  RawMessage message;
  message.data = {0xAB};
  message.sequence_number = 1;
  message.topic = TopicHash{"t"};
  EXPECT_EQ(frame(Publish{message}), (Bytes{0x12, 0x12, 0x10, 0x12, 0x01, 0xAB, 0x1A, 0x08, 0, 0, 0, 0, 0, 0, 0, 1,
                                            0x22, 0x01, 't'}));
  // Publish and Forward differ only inside the program; the peer sees identical bytes.
  EXPECT_EQ(frame(Forward{message}), frame(Publish{message}));
}

TEST(GossipCodecEncode, PruneWritesPeersAndBackoffOnlyWhenGiven) {
  const PeerId peer = PeerId::random();
  const Bytes id = peer.to_bytes();
  // The zeros at index 1 and 3 are placeholders for the outer and inner lengths, filled in once
  // the body is complete. The lengths are written as single bytes, which is a valid varint only
  // below 128.
  Bytes expected_body = {0x1A, 0x00, 0x22, 0x00, 0x0A, 0x01, 't', 0x12, static_cast<std::uint8_t>(id.size() + 2), 0x0A,
                         static_cast<std::uint8_t>(id.size())};
  append(expected_body, id);
  // 12 00 is the second peer, which has no id and is still written as an empty entry. 18 3C is the
  // backoff of 60.
  expected_body.insert(expected_body.end(), {0x12, 0x00, 0x18, 0x3C});
  // For an id of n bytes the body has 15 + n bytes. The inner length leaves out the first four
  // bytes and is 11 + n; the outer one leaves out two and is 13 + n.
  expected_body[3] = static_cast<std::uint8_t>(expected_body.size() - 4);
  expected_body[1] = static_cast<std::uint8_t>(expected_body.size() - 2);
  Bytes expected{static_cast<std::uint8_t>(expected_body.size())};
  append(expected, expected_body);
  EXPECT_EQ(frame(ControlItem{Prune{TopicHash{"t"}, {PeerInfo{peer}, PeerInfo{}}, 60}}), expected);

  EXPECT_EQ(frame(ControlItem{Prune{TopicHash{"t"}, {}, std::nullopt}}),
            (Bytes{0x07, 0x1A, 0x05, 0x22, 0x03, 0x0A, 0x01, 't'}));
}

TEST(GossipCodecDecode, WaitsForWholeFrameAndTakesOneAtATime) {
  Bytes buffer;
  // An empty buffer is not an error: the call succeeds and holds no message. The same answer is
  // given for a frame that lacks its last byte.
  EXPECT_EQ(codec.decode(buffer).value(), std::nullopt);

  const Bytes one = frame(Subscribe{TopicHash{"a"}});
  const Bytes two = frame(Unsubscribe{TopicHash{"b"}});
  buffer.assign(one.begin(), one.end() - 1);
  EXPECT_EQ(codec.decode(buffer).value(), std::nullopt);
  // An incomplete frame must stay in the buffer untouched, or the bytes that arrive later could
  // not complete it.
  EXPECT_EQ(buffer.size(), one.size() - 1);

  buffer = one;
  append(buffer, two);
  auto first = codec.decode(buffer).value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rpc.subscriptions,
            (std::vector<SubscriptionChange>{{SubscriptionChange::Action::Subscribe, TopicHash{"a"}}}));
  // Exactly one frame is consumed; the next one remains at the front for the following call.
  EXPECT_EQ(buffer, two);
  auto second = codec.decode(buffer).value();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rpc.subscriptions,
            (std::vector<SubscriptionChange>{{SubscriptionChange::Action::Unsubscribe, TopicHash{"b"}}}));
  EXPECT_TRUE(buffer.empty());
}

TEST(GossipCodecDecode, EmptyFrameIsDeliveredEmpty) {
  // A length of zero is a whole frame, so the result must hold an empty message and not the
  // "nothing yet" answer.
  Bytes buffer{0x00};
  auto decoded = codec.decode(buffer).value();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, ReceivedRpc{});
}

TEST(GossipCodecDecode, SizeLimitFromPrefixAlone) {
  Bytes at_limit{0x10};
  at_limit.resize(17, 0x00);  // sixteen bytes of field-1 varint pairs: 08 00
  // Index 0 is the length prefix, so the tags go to the odd positions 1 to 15 and their zero
  // values to the even ones. Field 1 normally carries a length-delimited subscription; sent as a
  // varint it is skipped and the frame is still accepted.
  for (std::size_t i = 1; i < at_limit.size(); i += 2) at_limit[i] = 0x08;
  auto accepted = codec.decode(at_limit);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->has_value());

  Bytes over{0x11};  // no body at all: refused before it arrives
  auto refused = codec.decode(over);
  ASSERT_FALSE(refused);
  // Too large has its own error kind, distinct from the InvalidData reported for malformed frames.
  EXPECT_EQ(refused.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(refused.error().to_string(), "message with 17b exceeds maximum of 16b");
}

TEST(GossipCodecDecode, MalformedFramesAreStreamErrors) {
  struct Case {
    const char* name;
    Bytes input;
  };
  // 80 00 spells zero in two bytes where one is enough. In a ten-byte varint the last byte has
  // room for bit 63 only, so 02 there would be bit 64. 0B and 0C open and close a protobuf group.
  // The last body holds a valid message of 4 bytes and then one of 5 whose topic is the byte FF;
  // the valid one is not delivered either.
  const std::vector<Case> cases = {
      {"prefix not minimal", {0x80, 0x00}},
      {"prefix of eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"prefix beyond 64 bits", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}},
      {"group in body", {0x02, 0x0B, 0x0C}},
      {"topic not UTF-8 drops whole frame", {0x09, 0x12, 0x02, 0x22, 0x00, 0x12, 0x03, 0x22, 0x01, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes buffer = c.input;
    auto result = codec.decode(buffer);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData) << c.name;
  }
}

// Takes a body without its length prefix. The body must be decodable, because the result is used
// even after the check has recorded a failure.
ReceivedRpc decode_body(const Bytes& body, ValidationMode mode = ValidationMode::NoChecks) {
  auto rpc = proto::gossipsub_decode_rpc(body);
  EXPECT_TRUE(rpc);
  return to_received_rpc(std::move(*rpc), mode);
}

TEST(GossipCodecConvert, SubscriptionFlags) {
  // absent flag, flag 2, and the flag sent with the wrong wire type
  const auto received = decode_body({0x0A, 0x03, 0x12, 0x01, 'a', 0x0A, 0x05, 0x08, 0x02, 0x12, 0x01, 'b', 0x0A, 0x05,
                                     0x0A, 0x00, 0x12, 0x01, 'c', 0x0A, 0x00});
  using A = SubscriptionChange::Action;
  // Only a nonzero varint flag means subscribe, so 2 counts as true. An absent flag and one with
  // the wrong wire type both mean unsubscribe, and an entry with no fields at all still produces a
  // change.
  EXPECT_EQ(received.rpc.subscriptions, (std::vector<SubscriptionChange>{{A::Unsubscribe, TopicHash{"a"}},
                                                                          {A::Subscribe, TopicHash{"b"}},
                                                                          {A::Unsubscribe, TopicHash{"c"}},
                                                                          {A::Unsubscribe, TopicHash{""}}}));
}

TEST(GossipCodecConvert, ControlItemsInKindOrderWithPeerFiltering) {
  const PeerId good = PeerId::random();
  proto::RPC rpc;
  rpc.control = proto::ControlMessage{};
  rpc.control->graft = {proto::ControlGraft{"g"}, proto::ControlGraft{}};
  rpc.control->iwant = {proto::ControlIWant{{Bytes{2}}}};
  rpc.control->ihave = {proto::ControlIHave{"h", {Bytes{1}}}};
  // Of the three peers only the last survives conversion: the first has no id and the bytes 1, 2,
  // 3 do not form one. Bad peers are dropped singly, and the prune itself is kept.
  rpc.control->prune = {proto::ControlPrune{
      "p", {proto::PeerInfo{}, proto::PeerInfo{Bytes{1, 2, 3}, {}}, proto::PeerInfo{good.to_bytes(), Bytes{9}}}, {}}};
  Bytes body;
  proto::gossipsub_encode_rpc(rpc, body);

  // The same lists written in the order graft, iwant, ihave, prune.
  Bytes inner{0x1A, 0x03, 0x0A, 0x01, 'g', 0x1A, 0x00,                   // grafts
              0x12, 0x03, 0x0A, 0x01, 0x02,                               // iwant
              0x0A, 0x06, 0x0A, 0x01, 'h', 0x12, 0x01, 0x01};             // ihave
  proto::RPC prune_rpc;
  prune_rpc.control = proto::ControlMessage{{}, {}, {}, rpc.control->prune};
  Bytes prune_body;
  proto::gossipsub_encode_rpc(prune_rpc, prune_body);
  inner.insert(inner.end(), prune_body.begin() + 2, prune_body.end());  // strip 1A and its one-byte length
  Bytes reordered{0x1A, static_cast<std::uint8_t>(inner.size())};
  append(reordered, inner);

  const auto received = decode_body(reordered);
  // The result is grouped as ihave, iwant, graft, prune whatever the order on the wire. Within a
  // kind the wire order stays, so "g" comes before the graft without a topic.
  const std::vector<ControlItem> expected = {
      IHave{TopicHash{"h"}, {MessageId{{1}}}}, IWant{{MessageId{{2}}}}, Graft{TopicHash{"g"}}, Graft{TopicHash{""}},
      Prune{TopicHash{"p"}, {PeerInfo{good}}, std::nullopt}};
  EXPECT_EQ(received.rpc.control, expected);
  EXPECT_EQ(decode_body(body).rpc.control, expected);
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
