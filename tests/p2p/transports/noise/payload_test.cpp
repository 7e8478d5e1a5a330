#include "p2p/transports/noise/payload.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::noise {
namespace {

TEST(NoisePayload, EmptyPayloadIsZeroBytesBothWays) {
  Bytes out;
  encode_payload({}, out);
  EXPECT_TRUE(out.empty());
  auto decoded = decode_payload({});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, NoiseHandshakePayload{});
}

TEST(NoisePayload, EncodesFieldsInOrderAndRoundTrips) {
  NoiseHandshakePayload payload{Bytes(36, 0xaa), Bytes(64, 0xbb), NoiseExtensions{{hex("1203010203")}, {"/yamux/1.0.0"}}};
  Bytes out;
  encode_payload(payload, out);
  ASSERT_EQ(out.size(), noise_payload_size(payload));
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 36);
  EXPECT_EQ(out[38], 18);
  EXPECT_EQ(out[39], 64);
  EXPECT_EQ(out[104], 34);
  EXPECT_EQ(*decode_payload(out), payload);
  // An empty extensions record is still present: 2 bytes.
  EXPECT_EQ(noise_payload_size(NoiseHandshakePayload{{}, {}, NoiseExtensions{}}), 2u);
}

TEST(NoisePayload, DecodingRules) {
  // Unknown fields of every wire type are skipped and do not count towards the size.
  auto unknown = decode_payload(hex("18052900000000000000003d000000002a0161" "3b08013c" "4b4c"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(noise_payload_size(*unknown), 0u);
  // A second identity_key and a second extensions record replace the first ones.
  auto repeated = decode_payload(hex("0a01aa" "2204" "0a020102" "0a01bb" "2200"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->identity_key, Bytes{0xbb});
  EXPECT_EQ(repeated->extensions, NoiseExtensions{});
}

TEST(NoisePayload, MalformedPayloadsAreRefused) {
  const char* cases[] = {
      "0a",                // key without a length
      "0a05aabb",          // length beyond the end
      "08aa",              // identity_key with the varint wire type
      "ff",                // truncated key
      "0f",                // wire type 7
      "00",                // field number 0
      "2203" "1201ff",     // stream_muxers entry that is not UTF-8
      "2202" "0801",       // certhashes with the varint wire type
      "1b",                // group that never ends
      "1c",                // end of a group that never started
      "19aabb",            // fixed64 cut short
      "08ffffffffffffffffff02",  // varint past 64 bits
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_payload(hex(text)));
  }
}

TEST(NoisePayload, CerthashEntriesThatDoNotReadAreDropped) {
  Bytes good = Multihash::sha2_256(as_bytes("cert")).to_bytes();
  Bytes too_long = hex("1241");  // announces 65 bytes
  too_long.resize(2 + 65);
  Bytes short_digest = hex("120401");
  CerthashSet hashes = decode_certhashes({good, too_long, short_digest, good, hex("ff")});
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes.begin()->to_bytes(), good);
  EXPECT_EQ(certhashes_text(hashes).rfind("/certhash/u", 0), 0u);
}

}  // namespace
}  // namespace corvetail::p2p::noise
