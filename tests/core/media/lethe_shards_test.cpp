// The widths of a Lethe shard and the texts that refuse the others, the own prefix against
// Python's hashlib over the peer id's byte form (tests/data/lethe_shards/make_vectors.py),
// and the prefix comparison.
#include "core/media/lethe_shards.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "p2p/identity/peer_id.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

// Checks three functions with tables: which widths are accepted and with what message the others
// are refused, the prefix derived from a peer id, and the comparison of two prefixes. A width
// counts bits, four to a hex digit, so widths 4, 8 and 12 use one, two and three digits. The
// expected prefixes are read from a vector file at the full three digits, and the narrower ones
// are cut from them.
TEST(LetheShards, OnlyWholeHexDigitsUpToThreeAreWidths) {
  struct Case {
    std::uint8_t bits;
    const char* refusal;  // none: accepted
  };
  // 255 breaks both rules and gets the multiple-of-4 message, so that rule is checked first; 252
  // is a multiple and reaches the upper limit.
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

TEST(LetheShards, OwnPrefixIsTheHashOfThePeerIdBytes) {
  std::ifstream file(corvetail::support::test_data_dir() + "/lethe_shards/vectors.txt");
  ASSERT_TRUE(file) << "missing tests/data/lethe_shards/vectors.txt";
  std::string text, prefix;
  int lines = 0;
  while (file >> text >> prefix) {
    // That line has three words and the loop reads two at a time, so it has to be the last: words
    // after it would be paired wrongly.
    if (text == "own5") continue;  // the line names the id again for the shard choice tests
    auto peer = p2p::PeerId::from_str(text);
    ASSERT_TRUE(peer) << text;
    const auto bytes = peer->to_bytes();
    EXPECT_EQ(shard_prefix_of(bytes, 0), "");
    EXPECT_EQ(shard_prefix_of(bytes, 4), prefix.substr(0, 1)) << text;
    EXPECT_EQ(shard_prefix_of(bytes, 8), prefix.substr(0, 2)) << text;
    EXPECT_EQ(shard_prefix_of(bytes, 12), prefix) << text;
    ++lines;
  }
  // An empty or shortened file would otherwise pass without checking anything.
  EXPECT_EQ(lines, 6);
}

TEST(LetheShards, PrefixesAgreeOnTheirWidthWithCaseIgnored) {
  struct Case {
    const char* a;
    const char* b;
    std::uint8_t bits;
    bool matches;
  };
  // At width 12, ab1 and ab9 differ in the third digit. Width 0 compares nothing, so any two texts
  // match, while a text shorter than the width never does, even against itself.
  const Case cases[] = {
      {"AB12", "ab99", 8, true},  {"AB12", "ab99", 12, false}, {"x", "", 0, true},
      {"a", "a", 8, false},       {"a3ff", "A3", 8, true},     {"a3", "b3", 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shard_prefix_matches(c.a, c.b, c.bits), c.matches) << c.a << " " << c.b << " " << int(c.bits);
  }
}

}  // namespace
}  // namespace corvetail::core
