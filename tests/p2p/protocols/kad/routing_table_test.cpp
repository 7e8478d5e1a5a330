/*
 * Checks a table that sorts peers into buckets by their XOR distance to a local key, and the rules
 * for who stays when a bucket is full. Time is passed in with the calls, so a test moves it by
 * handing over a later Instant instead of waiting. A newcomer that finds no place may wait for the
 * oldest disconnected node to give way; the change is made by a later call that looks at the
 * bucket, and take_promotion then reports it. Most tests use hand-made hashes around a zero key to
 * choose the bucket, while the search for the closest nodes is compared with a full sort over
 * random hashes.
 */
#include "p2p/protocols/kad/routing_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace corvetail::p2p::kad {
namespace {

using std::chrono::seconds;
constexpr auto kConnected = LinkStatus::Connected;
constexpr auto kDisconnected = LinkStatus::Disconnected;
const Instant kStart = Instant{} + std::chrono::hours(1);

// Keys whose hash has exactly the given bits set (bit j has weight 2^j), placed around a local
// key of all zeros, so a key's distance to the local key is its hash.
KeyHash hash_of_bits(std::initializer_list<unsigned> bits) {
  KeyHash hash{};
  // The hash is read as a big-endian number, so bit 0 lies in the last byte. Bit 10 gives hash[31
  // - 1] with mask 1 << 2, and bit 255 gives hash[0] with mask 0x80.
  for (unsigned bit : bits) hash[31 - bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  return hash;
}
// The peer id is random and has no relation to the hash, so two calls with the same bits give
// equal hashes but different peers. Tests that look a key up again must keep the one they
// inserted.
TableKey<PeerId> key_of_bits(std::initializer_list<unsigned> bits) { return {PeerId::random(), hash_of_bits(bits)}; }

Addresses some_address() { return Addresses(*Multiaddr::parse("/ip4/10.0.0.1/tcp/1")); }

// A table with buckets of three, local key zero; keys in bucket 255 differ only below the top bit.
struct SmallTable {
  RoutingTable table{TableKey<PeerId>{PeerId::random(), KeyHash{}}, RoutingConfig{3, seconds(60)}};
  // The highest set bit of the distance picks the bucket, here 255, and low_bit only tells the
  // keys apart. It must be below 255 and different for each key of a test.
  TableKey<PeerId> in_top_bucket(unsigned low_bit) { return key_of_bits({255, low_bit}); }
  // The result is dereferenced unchecked, and insert gives none for the local key, so add must not
  // be called with that key.
  InsertOutcome::Kind add(const TableKey<PeerId>& key, LinkStatus status, Instant now = kStart) {
    return table.insert(key, some_address(), status, now)->kind;
  }
  // A full bucket whose oldest node is disconnected, and a connected newcomer waiting for it.
  void fill_with_waiting_newcomer(const TableKey<PeerId>& oldest, const TableKey<PeerId>& newcomer) {
    // The order matters: the disconnected node goes in first and is the one the newcomer waits to
    // replace. Low bits 1 and 2 are taken by the two connected nodes, so callers must pick others
    // for their own keys.
    add(oldest, kDisconnected);
    add(in_top_bucket(1), kConnected);
    add(in_top_bucket(2), kConnected);
    ASSERT_EQ(add(newcomer, kConnected), InsertOutcome::Kind::Pending);
  }
};

// The local key is at distance zero from itself, which has no highest set bit and therefore no
// bucket index. Calls that need a bucket return nothing instead of falling back to bucket 0.
TEST(KadRoutingTable, LocalKeyHasNoEntryAndNoBucket) {
  SmallTable t;
  EXPECT_EQ(t.table.entry(t.table.local_key(), kStart).kind, EntryKind::SelfEntry);
  EXPECT_FALSE(t.table.bucket(t.table.local_key(), kStart));
  EXPECT_FALSE(t.table.insert(t.table.local_key(), some_address(), kConnected, kStart));
  EXPECT_TRUE(t.table.closest_keys(KeyHash{}, 20, kStart).empty());
  EXPECT_EQ(t.table.count_closer_nodes(hash_of_bits({200})), 0u);
}

TEST(KadRoutingTable, FullBucketsRefuseOrQueueNewcomers) {
  struct Case {
    std::string name;
    std::vector<LinkStatus> present;
    LinkStatus newcomer;
    InsertOutcome::Kind outcome;
  };
  // A newcomer may wait only if it is connected and the bucket holds a disconnected node to
  // replace; in the other cases a full bucket refuses it at once.
  const Case cases[] = {
      {"all connected, connected newcomer", {kConnected, kConnected, kConnected}, kConnected, InsertOutcome::Kind::Full},
      {"all connected, disconnected newcomer", {kConnected, kConnected, kConnected}, kDisconnected,
       InsertOutcome::Kind::Full},
      {"a disconnected oldest, connected newcomer waits", {kDisconnected, kConnected, kConnected}, kConnected,
       InsertOutcome::Kind::Pending},
      {"a disconnected newcomer never waits", {kDisconnected, kConnected, kConnected}, kDisconnected,
       InsertOutcome::Kind::Full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallTable t;
    std::vector<TableKey<PeerId>> keys;
    for (unsigned i = 0; i < c.present.size(); ++i) {
      keys.push_back(t.in_top_bucket(i));
      EXPECT_EQ(t.add(keys.back(), c.present[i]), InsertOutcome::Kind::Inserted);
    }
    // The loop above used low bits 0 to 2, so bit 10 makes a fourth key for a bucket of three.
    const auto outcome = t.table.insert(t.in_top_bucket(10), some_address(), c.newcomer, kStart);
    EXPECT_EQ(outcome->kind, c.outcome);
    if (c.outcome == InsertOutcome::Kind::Pending) {
      // The outcome names the node whose place is at stake, so the caller knows which one must
      // reconnect to keep it.
      EXPECT_TRUE(*outcome->oldest_disconnected == keys[0]);
      EXPECT_EQ(t.add(t.in_top_bucket(11), kConnected), InsertOutcome::Kind::Full);  // one waits at a time
    }
  }
}

TEST(KadRoutingTable, PendingNodeReplacesTheOldestOnlyWhenDue) {
  SmallTable t;
  const auto oldest = t.in_top_bucket(0);
  const auto newcomer = t.in_top_bucket(10);
  t.fill_with_waiting_newcomer(oldest, newcomer);

  // Looking a node up also settles a wait that is due. At 59 s nothing is due yet, so the newcomer
  // is still Pending and no promotion is recorded.
  EXPECT_EQ(t.table.entry(newcomer, kStart + seconds(59)).kind, EntryKind::Pending);
  EXPECT_FALSE(t.table.take_promotion());

  // The limit is inclusive: exactly 60 s after the insert, this lookup itself makes the swap
  // before it answers.
  EXPECT_EQ(t.table.entry(newcomer, kStart + seconds(60)), (EntryView{EntryKind::Present, kConnected}));
  EXPECT_EQ(t.table.entry(oldest, kStart + seconds(60)).kind, EntryKind::Vacant);
  auto promotion = t.table.take_promotion();
  ASSERT_TRUE(promotion);
  EXPECT_TRUE(promotion->promoted.key == newcomer);
  ASSERT_TRUE(promotion->evicted);
  EXPECT_TRUE(promotion->evicted->key == oldest);
  // A promotion is handed out once; the call above has already taken it.
  EXPECT_FALSE(t.table.take_promotion());
}

TEST(KadRoutingTable, WhatHappensToAWaitingNode) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas below can capture nothing and get what they need as
    // arguments. Each runs at kStart, while the newcomer is still waiting.
    void (*meanwhile)(SmallTable&, const TableKey<PeerId>& oldest, const TableKey<PeerId>& newcomer);
    bool promoted;
    bool evicted;
    EntryView newcomer_after;
    EntryView oldest_after;
  };
  const Case cases[] = {
      {"the oldest reconnects: the newcomer is dropped",
       [](SmallTable& t, const auto& oldest, const auto&) { t.table.update(oldest, kConnected, kStart); }, false,
       false, {EntryKind::Vacant, std::nullopt}, {EntryKind::Present, kConnected}},
      {"the newcomer disconnected while waiting: it joins the disconnected group",
       [](SmallTable& t, const auto&, const auto& newcomer) { t.table.update(newcomer, kDisconnected, kStart); },
       true, true, {EntryKind::Present, kDisconnected}, {EntryKind::Vacant, std::nullopt}},
      {"a node left meanwhile: no eviction",
       [](SmallTable& t, const auto&, const auto&) { t.table.remove(t.in_top_bucket(1), kStart); }, true, false,
       {EntryKind::Present, kConnected}, {EntryKind::Present, kDisconnected}},
      {"every node became connected: the newcomer is discarded",
       [](SmallTable& t, const auto& oldest, const auto&) {
         // Not through the oldest's own update, which would drop the newcomer at once.
         t.table.remove(oldest, kStart);
         // Back at kStart, before the newcomer is due, the node takes the free place. The bucket
         // then holds three connected nodes, and when the wait ends there is no disconnected one
         // to evict.
         t.add(oldest, kConnected);
       },
       false, false, {EntryKind::Vacant, std::nullopt}, {EntryKind::Present, kConnected}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallTable t;
    const auto oldest = t.in_top_bucket(0);
    const auto newcomer = t.in_top_bucket(10);
    t.fill_with_waiting_newcomer(oldest, newcomer);
    c.meanwhile(t, oldest, newcomer);
    const Instant due = kStart + seconds(61);
    EXPECT_EQ(t.table.entry(newcomer, due), c.newcomer_after);
    EXPECT_EQ(t.table.entry(oldest, due), c.oldest_after);
    // Must come after the lookups at the due time, as they are what settles the wait.
    auto promotion = t.table.take_promotion();
    EXPECT_EQ(promotion.has_value(), c.promoted);
    if (promotion) {
      // A promotion need not evict: with one of the three nodes gone, the newcomer takes the free
      // place and the oldest stays.
      EXPECT_EQ(promotion->evicted.has_value(), c.evicted);
    }
  }
}

TEST(KadRoutingTable, StatusesFollowPositions) {
  SmallTable t;
  // Disconnected nodes stand before connected ones, and a node's place gives its status. The
  // bucket goes from a, b to a, c, b; without b it is a, c, and connecting c must not turn a into
  // a connected node.
  const auto a = t.in_top_bucket(0), b = t.in_top_bucket(1), c = t.in_top_bucket(2);
  t.add(a, kDisconnected);
  t.add(b, kConnected);
  t.add(c, kDisconnected);  // goes before b, at the end of the disconnected group
  EXPECT_EQ(t.table.entry(c, kStart), (EntryView{EntryKind::Present, kDisconnected}));
  // Removing the only connected node leaves every node disconnected.
  t.table.remove(b, kStart);
  EXPECT_EQ(t.table.entry(a, kStart), (EntryView{EntryKind::Present, kDisconnected}));
  EXPECT_EQ(t.table.entry(c, kStart), (EntryView{EntryKind::Present, kDisconnected}));
  t.table.update(c, kConnected, kStart);
  EXPECT_EQ(t.table.entry(c, kStart), (EntryView{EntryKind::Present, kConnected}));
  EXPECT_EQ(t.table.entry(a, kStart), (EntryView{EntryKind::Present, kDisconnected}));
}

std::vector<unsigned> walk_of(std::initializer_list<unsigned> bits) {
  // The walk is given the distance between target and local key, and yields bucket indexes from
  // the nearest to the target to the farthest.
  BucketWalk walk(*Uint256::from_big_endian(hash_of_bits(bits)));
  std::vector<unsigned> out;
  while (auto index = walk.next()) out.push_back(*index);
  return out;
}

TEST(KadRoutingTable, BucketWalkOrder) {
  // Set bits come first, from high to low, then the clear ones from low to high. Bucket 0 is
  // visited between the two runs whatever its bit, so for a zero distance it comes up twice.
  std::vector<unsigned> to_self = {0, 0};
  for (unsigned i = 1; i < 256; ++i) to_self.push_back(i);
  EXPECT_EQ(walk_of({}), to_self);

  // A node in bucket i differs from the local key first at bit i. If that bit is set in the
  // distance, the node cancels it and is nearer the target than the local key is, most of all for
  // bit 200; if it is clear, the node adds it, so low bits come first.
  std::vector<unsigned> expected = {200, 7, 0, 0};
  for (unsigned i = 1; i < 256; ++i) {
    if (i != 7 && i != 200) expected.push_back(i);
  }
  EXPECT_EQ(walk_of({200, 7, 0}), expected);
}

TEST(KadRoutingTable, ClosestNodesMatchABruteForceSort) {
  // The fixed seed gives the same hashes on each run; the peer ids still vary, but distances
  // depend on the hashes alone.
  std::mt19937 rng(7);
  auto random_hash = [&] {
    KeyHash hash;
    for (auto& byte : hash) byte = static_cast<std::uint8_t>(rng());
    return hash;
  };
  RoutingTable table({PeerId::random(), random_hash()}, RoutingConfig{});
  std::vector<KeyHash> known;
  for (int i = 0; i < 400; ++i) {
    const TableKey<PeerId> key{PeerId::random(), random_hash()};
    // About half of the random hashes differ from the local key in the top bit and crowd into one
    // bucket. Once a bucket is full it refuses the rest, so only keys that really went in are
    // expected back.
    if (table.insert(key, some_address(), kConnected, kStart)->kind == InsertOutcome::Kind::Inserted) {
      known.push_back(key.hash);
    }
  }
  // Besides random targets, these are the edge cases: the local key, at distance zero, and two
  // stored nodes that must come first in their own results.
  std::vector<KeyHash> targets = {table.local_key().hash, known[0], known[17]};
  for (int i = 0; i < 20; ++i) targets.push_back(random_hash());
  for (const auto& target : targets) {
    auto expected = known;
    std::sort(expected.begin(), expected.end(), [&](const KeyHash& a, const KeyHash& b) {
      // XOR distances from one target to different hashes are never equal, so the sort has a
      // single right order.
      return hash_distance(a, target) < hash_distance(b, target);
    });
    std::vector<KeyHash> got;
    // Asking for five more than are stored shows that the result simply ends when the table runs
    // out.
    for (const auto& key : table.closest_keys(target, known.size() + 5, kStart)) got.push_back(key.hash);
    EXPECT_EQ(got, expected);  // all of them, each once, in order
    got.clear();
    for (const auto& key : table.closest_keys(target, 20, kStart)) got.push_back(key.hash);
    EXPECT_EQ(got, std::vector<KeyHash>(expected.begin(), expected.begin() + 20));
  }
}

TEST(KadRoutingTable, CountCloserNodes) {
  SmallTable t;
  // Bucket 200: two nodes nearer the local key than the target below, one farther.
  t.add(key_of_bits({200, 1}), kConnected);
  t.add(key_of_bits({200, 5}), kConnected);
  // Bit 100 is above the target's next lower bit, 50, so this distance is larger than the
  // target's; those with bits 1 and 5 are smaller.
  t.add(key_of_bits({200, 100}), kConnected);
  t.add(key_of_bits({7, 3}), kConnected);    // bit 7 of the target is set: counted
  t.add(key_of_bits({6, 3}), kConnected);    // bit 6 is clear: not counted
  t.add(key_of_bits({0}), kConnected);       // bucket 0 never counts
  // Two from bucket 200 and one from bucket 7 make 3.
  EXPECT_EQ(t.table.count_closer_nodes(hash_of_bits({200, 50, 7, 0})), 3u);
  EXPECT_EQ(t.table.count_closer_nodes(hash_of_bits({0})), 0u);
}

}  // namespace
}  // namespace corvetail::p2p::kad
