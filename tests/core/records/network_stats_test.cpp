/*
 * Decodes NetworkStats from handwritten bytes, covering repeated fields, a number wider than its
 * field and the error text.
 */
#include "core/records/network_stats.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(NetworkStatsRecord, DecodesEveryField) {
  const Bytes input = {0x08, 0x02, 0x10, 0x03, 0x18, 0x04, 0x22, 0x01, 'n', 0x2A, 0x01, 'g',
                       0x2A, 0x01, 'h', 0x30, 0x05, 0x38, 0x06, 0x40, 0x07, 0x4A, 0x01, 'p'};
  auto stats = decode_network_stats(input);
  ASSERT_TRUE(stats) << stats.error().text();
  const NetworkStats expected{2, 3, 4, "n", {"g", "h"}, 5, 6, 7, {"p"}};
  EXPECT_EQ(*stats, expected);
}

TEST(NetworkStatsRecord, SchemaVersionKeepsLowThirtyTwoBits) {
  // The varint holds 5 + 0x10 * 2^28, which is 2^32 + 5. Cutting it to 32 bits leaves 5 instead of
  // an error.
  auto stats = decode_network_stats(Bytes{0x40, 0x85, 0x80, 0x80, 0x80, 0x10});
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->schema_version, 5u);
}

TEST(NetworkStatsRecord, FailuresNameNetworkStats) {
  // Field 4 announces two bytes and has one.
  auto stats = decode_network_stats(Bytes{0x22, 0x02, 'n'});
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().text(), "failed to decode Protobuf message: NetworkStats.nerve_id: buffer underflow");
}

}  // namespace
}  // namespace corvetail::core
