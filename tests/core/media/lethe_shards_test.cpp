// The widths of a Lethe shard, and the texts that refuse the others.
#include "core/media/lethe_shards.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(LetheShards, OnlyWholeHexDigitsUpToThreeAreWidths) {
  struct Case {
    std::uint8_t bits;
    const char* refusal;  // none: accepted
  };
  const Case cases[] = {
      {0, nullptr},
      {4, nullptr},
      {8, nullptr},
      {12, nullptr},
      {1, "shard_bits must be a multiple of 4 (got 1)"},
      {13, "shard_bits must be a multiple of 4 (got 13)"},
      {14, "shard_bits must be a multiple of 4 (got 14)"},
      {15, "shard_bits must be a multiple of 4 (got 15)"},
      {16, "shard_bits must be <= 12 (got 16)"},
      {252, "shard_bits must be <= 12 (got 252)"},
      {255, "shard_bits must be a multiple of 4 (got 255)"},
  };
  for (const auto& c : cases) {
    const auto checked = validate_shard_bits(c.bits);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << int(c.bits);
    } else {
      ASSERT_FALSE(checked) << int(c.bits);
      EXPECT_EQ(checked.error().message, c.refusal);
    }
  }
}

}  // namespace
}  // namespace corvetail::core
