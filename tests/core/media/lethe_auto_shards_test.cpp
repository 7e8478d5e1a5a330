// The automatic shard choice over hand-made registries: the node counts that open a width,
// the order new prefixes come in around the own index, and which current prefixes stay.
#include "core/media/lethe_auto_shards.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

/// The id whose own prefix at width 4 is 5 (tests/data/lethe_shards/vectors.txt, "own5").
p2p::PeerId own_index_five() {
  std::ifstream file(corvetail::support::test_data_dir() + "/lethe_shards/vectors.txt");
  std::string name, text, prefix;
  while (file >> name) {
    if (name == "own5" && file >> text >> prefix) return *p2p::PeerId::from_str(text);
    file >> prefix;
  }
  throw std::runtime_error("no own5 line in tests/data/lethe_shards/vectors.txt");
}

LethePeer other(std::uint32_t capacity, std::uint8_t bits = 12, std::vector<std::string> prefixes = {}) {
  return LethePeer{p2p::PeerId::random(), std::move(prefixes), bits, capacity, 0, {}};
}

std::vector<LethePeer> others(std::size_t n, std::uint32_t capacity) {
  std::vector<LethePeer> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(other(capacity));
  return out;
}

using Prefixes = std::vector<std::string>;

TEST(LetheAutoShards, AWidthNeedsFortyEightNodesAndASixteenthOfTheCapacity) {
  const auto own = own_index_five();
  LethePeer self = other(5000, 0);
  self.peer_id = own;
  struct Case {
    std::size_t others;
    std::uint32_t capacity;
    bool with_self;
    AutoShardChoice expected;
  };
  // 47 others of 15 GB: T = C + 705; with C = 47, T >> 4 = 47, exactly a sixteenth.
  const std::vector<Case> cases = {
      {46, 1000, false, {}},
      {46, 1000, true, {}},  // the node's own entry is no 48th node
      {47, 47, false, {4, {"5"}}},
      {47, 47, true, {4, {"5"}}},
      {47, 40, false, {}},  // 40 < 745 >> 4: less than a sixteenth
      {47, 0, false, {}},
      {1, 1000, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.others) + " others, " + std::to_string(c.capacity) + " GB");
    auto entries = others(c.others, 15);
    if (c.with_self) entries.insert(entries.begin() + 3, self);
    EXPECT_EQ(choose_auto_shards(own, c.capacity, {}, entries), c.expected);
  }
  EXPECT_EQ(choose_auto_shards(own, 1000, {}, {}), AutoShardChoice{});
}

TEST(LetheAutoShards, NewPrefixesComeNearestTheOwnIndexFirst) {
  // 47 others of 1 GB holding no shard of width 4: every counter stays 0. C = 10,000 gives a
  // target of 10,000 / (10,047 >> 4) = 15 prefixes.
  const auto choice = choose_auto_shards(own_index_five(), 10000, {}, others(47, 1));
  EXPECT_EQ(choice.shard_bits, 4);
  EXPECT_EQ(choice.prefixes, (Prefixes{"5", "4", "7", "6", "1", "0", "3", "2", "d", "c", "f", "e", "9", "8", "b"}));
}

TEST(LetheAutoShards, CurrentPrefixesStayWhileFewOthersHoldThem) {
  auto entries = others(40, 1);
  for (int i = 0; i < 4; ++i) entries.push_back(other(1, 4, {"a"}));
  for (int i = 0; i < 3; ++i) entries.push_back(other(1, 4, {"B"}));
  const Prefixes current = {"5", "4", "4", "44", "g", "A", "B"};
  const auto choice = choose_auto_shards(own_index_five(), 10000, current, entries);
  EXPECT_EQ(choice.shard_bits, 4);
  // Own, duplicate, wrong length, not hex and held by 4 are dropped; held by 3 stays, written
  // small. New ones follow, a (held by 4) and b (chosen) left out.
  EXPECT_EQ(choice.prefixes, (Prefixes{"5", "4", "b", "7", "6", "1", "0", "3", "2", "d", "c", "f", "e", "9", "8"}));
}

TEST(LetheAutoShards, WiderNodesCountInEveryShardTheySpan) {
  // Width-0 nodes hold everything: three of them leave no new shard below the limit.
  auto entries = others(44, 1);
  for (int i = 0; i < 3; ++i) entries.push_back(other(1, 0));
  EXPECT_EQ(choose_auto_shards(own_index_five(), 10000, {"4"}, entries).prefixes, (Prefixes{"5", "4"}));
}

TEST(LetheAutoShards, NetworkCapacityLeavesOutTheOwnEntry) {
  auto entries = others(3, 10);
  EXPECT_EQ(network_lethe_capacity(entries, std::nullopt), 30u);
  EXPECT_EQ(network_lethe_capacity(entries, entries[1].peer_id), 20u);
}

}  // namespace
}  // namespace corvetail::core
