/*
 * Pins the Protobuf form of GossipEnvelope from both sides, with round trips, exact bytes and the
 * text of a decode failure.
 */
#include "core/records/gossip_envelope.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(GossipEnvelopeRecord, RoundTrip) {
  GossipEnvelope envelope{envelope_type::key_event, Bytes{1, 2, 3}, Bytes(38, 7), 1'700'000'123};
  auto decoded = decode_gossip_envelope(encode_gossip_envelope(envelope));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, envelope);
}

TEST(GossipEnvelopeRecord, NegativeTypeTakesTenBytesAndComesBack) {
  GossipEnvelope envelope;
  envelope.envelope_type = -1;
  const Bytes encoded = encode_gossip_envelope(envelope);
  // 0x08 is field 1 as a varint. The sign of -1 is extended to 64 bits, which at seven bits per
  // byte gives nine 0xFF bytes and a last 0x01 for bit 63.
  EXPECT_EQ(encoded, (Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  auto decoded = decode_gossip_envelope(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->envelope_type, -1);
}

TEST(GossipEnvelopeRecord, EmptyInputIsTypeZeroWithNothingElse) {
  auto decoded = decode_gossip_envelope({});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, GossipEnvelope{});
  EXPECT_TRUE(encode_gossip_envelope(GossipEnvelope{}).empty());
}

TEST(GossipEnvelopeRecord, PayloadOverrunNamesTheField) {
  // 0x12 opens the payload and announces nine bytes, but only one is left.
  auto decoded = decode_gossip_envelope(Bytes{0x08, 0x0B, 0x12, 0x09, 0x00});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text(), "failed to decode Protobuf message: GossipEnvelope.payload: buffer underflow");
}

}  // namespace
}  // namespace corvetail::core
