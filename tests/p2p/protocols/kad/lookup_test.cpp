#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/protocols/kad/closest_peers_lookup.hpp"
#include "p2p/protocols/kad/disjoint_paths_lookup.hpp"
#include "p2p/protocols/kad/fixed_peers_lookup.hpp"

namespace corvetail::p2p::kad {
namespace {

using std::chrono::seconds;
const Instant kLookupStart = Instant{} + std::chrono::hours(1);
const KeyHash kTarget = sha256_key_hash(as_bytes("target"));

// Random peers, nearest to the target first.
std::vector<TableKey<PeerId>> peers_near_target(std::size_t count) {
  std::vector<TableKey<PeerId>> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back(kbucket_key_of_peer(PeerId::random()));
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return hash_distance(a.hash, kTarget) < hash_distance(b.hash, kTarget);
  });
  return keys;
}

LookupStep contact(const TableKey<PeerId>& key) { return {LookupStep::Kind::Contact, key.source}; }
const LookupStep kAtCapacity{LookupStep::Kind::AtCapacity, std::nullopt};
const LookupStep kWaiting{LookupStep::Kind::Waiting, std::nullopt};
const LookupStep kFinished{LookupStep::Kind::Finished, std::nullopt};

TEST(KadClosestPeersLookup, WithoutKnownPeersItIsFinishedAtOnce) {
  ClosestPeersLookup lookup({}, kTarget, {});
  EXPECT_EQ(lookup.next(kLookupStart), kFinished);
  EXPECT_TRUE(std::move(lookup).into_result().empty());
}

TEST(KadClosestPeersLookup, AsksInOrderWithinCapacityAndTimesOut) {
  const auto peers = peers_near_target(5);
  ClosestPeersLookup lookup({3, 20, seconds(10)}, kTarget, peers);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup.next(kLookupStart), contact(peers[i]));
  EXPECT_EQ(lookup.next(kLookupStart + seconds(9)), kAtCapacity);
  // The call that finds the deadlines passed asks nobody new yet; the next one does.
  EXPECT_EQ(lookup.next(kLookupStart + seconds(10)), kAtCapacity);
  EXPECT_EQ(lookup.next(kLookupStart + seconds(10)), contact(peers[3]));
  // A late answer is taken; answers from strangers or given twice are not.
  EXPECT_TRUE(lookup.on_success(peers[0].source, {}));
  EXPECT_FALSE(lookup.on_success(peers[0].source, {}));
  EXPECT_FALSE(lookup.on_success(PeerId::random(), {}));
  EXPECT_FALSE(lookup.on_failure(peers[4].source));  // never asked
  EXPECT_TRUE(lookup.on_failure(peers[1].source));
  EXPECT_EQ(lookup.next(kLookupStart + seconds(10)), contact(peers[4]));
  EXPECT_EQ(lookup.next(kLookupStart + seconds(10)), kWaiting);
  EXPECT_TRUE(lookup.on_success(peers[3].source, {}));
  EXPECT_TRUE(lookup.on_success(peers[4].source, {}));
  EXPECT_EQ(lookup.next(kLookupStart + seconds(11)), kFinished);
  EXPECT_FALSE(lookup.on_success(peers[2].source, {}));  // finished lookups ignore answers
  const std::vector<PeerId> expected = {peers[0].source, peers[3].source, peers[4].source};
  EXPECT_EQ(std::move(lookup).into_result(), expected);
}

TEST(KadClosestPeersLookup, EndsWhenEnoughNearestPeersAnswered) {
  const auto peers = peers_near_target(4);
  ClosestPeersLookup lookup({4, 2, seconds(10)}, kTarget, peers);
  for (int i = 0; i < 4; ++i) lookup.next(kLookupStart);
  EXPECT_TRUE(lookup.on_success(peers[1].source, {}));
  EXPECT_EQ(lookup.next(kLookupStart), kWaiting);  // the nearest is still awaited
  EXPECT_TRUE(lookup.on_success(peers[0].source, {}));
  EXPECT_EQ(lookup.next(kLookupStart), kFinished);  // farther peers still awaited do not matter
  EXPECT_EQ(std::move(lookup).into_result(), (std::vector<PeerId>{peers[0].source, peers[1].source}));
}

TEST(KadClosestPeersLookup, StallsWithoutProgressAndWidens) {
  auto peers = peers_near_target(9);
  const auto closest = peers.front();
  peers.erase(peers.begin());  // learnt later, from an answer
  ClosestPeersLookup lookup({2, 4, seconds(10)}, kTarget, peers);
  EXPECT_EQ(lookup.next(kLookupStart), contact(peers[0]));
  EXPECT_EQ(lookup.next(kLookupStart), contact(peers[1]));
  EXPECT_EQ(lookup.next(kLookupStart), kAtCapacity);
  lookup.on_success(peers[0].source, {peers[5].source});  // nothing nearer
  lookup.on_success(peers[1].source, {});
  // Stalled: up to max(parallelism, num_results) = 4 in flight.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(lookup.next(kLookupStart), contact(peers[i]));
  EXPECT_EQ(lookup.next(kLookupStart), kAtCapacity);
  // An answer with a nearer peer makes progress: back to 2 in flight, the new peer asked first.
  lookup.on_success(peers[2].source, {closest.source});
  lookup.on_success(peers[3].source, {});
  lookup.on_failure(peers[4].source);
  EXPECT_EQ(lookup.next(kLookupStart), contact(closest));
  EXPECT_EQ(lookup.next(kLookupStart), kAtCapacity);
}

TEST(KadClosestPeersLookup, CandidatesFromAnswersAreCapped) {
  const auto peers = peers_near_target(1);
  ClosestPeersLookup lookup({}, kTarget, peers);
  lookup.next(kLookupStart);
  auto reported = peers_near_target(kMaxLookupCandidates + 200);
  std::vector<PeerId> reported_ids;
  for (auto it = reported.rbegin(); it != reported.rend(); ++it) reported_ids.push_back(it->source);  // farthest first
  EXPECT_TRUE(lookup.on_success(peers[0].source, reported_ids));
  EXPECT_EQ(lookup.candidate_count(), kMaxLookupCandidates);
  // Reported farthest first, yet the nearest ones were kept and are asked first.
  EXPECT_EQ(lookup.next(kLookupStart), contact(reported[0]));
}

TEST(KadFixedPeersLookup, AsksEachPeerOnceWithinParallelism) {
  const PeerId a = PeerId::random(), b = PeerId::random(), c = PeerId::random();
  FixedPeersLookup lookup({a, b, a, c}, 2);
  EXPECT_EQ(lookup.next(), (LookupStep{LookupStep::Kind::Contact, a}));
  EXPECT_EQ(lookup.next(), (LookupStep{LookupStep::Kind::Contact, b}));
  EXPECT_EQ(lookup.next(), kAtCapacity);
  EXPECT_TRUE(lookup.on_success(a));
  EXPECT_FALSE(lookup.on_success(a));
  EXPECT_EQ(lookup.next(), (LookupStep{LookupStep::Kind::Contact, c}));  // the second a is skipped
  EXPECT_TRUE(lookup.on_failure(b));
  EXPECT_EQ(lookup.next(), kWaiting);
  EXPECT_TRUE(lookup.on_success(c));
  EXPECT_EQ(lookup.next(), kFinished);
  auto result = std::move(lookup).into_result();
  std::sort(result.begin(), result.end());
  std::vector<PeerId> expected = {a, c};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace corvetail::p2p::kad

namespace corvetail::p2p::kad {
namespace {

TEST(KadDisjointPathsLookup, APeerIsAskedOnceAndItsPeersStayOnOnePath) {
  auto peers = peers_near_target(5);
  const auto closest = peers.front();
  peers.erase(peers.begin());
  DisjointPathsLookup lookup({2, 20, seconds(10)}, kTarget, peers);
  EXPECT_EQ(lookup.next(kLookupStart), contact(peers[0]));  // path 0
  EXPECT_EQ(lookup.next(kLookupStart), contact(peers[1]));  // path 1 meets peers[0], already asked
  EXPECT_EQ(lookup.next(kLookupStart), kAtCapacity);
  EXPECT_TRUE(lookup.on_success(peers[0].source, {closest.source}));
  EXPECT_FALSE(lookup.on_success(PeerId::random(), {}));
  EXPECT_EQ(lookup.next(kLookupStart), contact(closest));    // path 0 learnt of it
  EXPECT_EQ(lookup.next(kLookupStart), contact(peers[2]));  // path 1 did not
  EXPECT_TRUE(lookup.on_success(closest.source, {}));
  EXPECT_TRUE(lookup.on_failure(peers[1].source));
  EXPECT_TRUE(lookup.on_success(peers[2].source, {}));
  EXPECT_FALSE(lookup.is_finished());
  EXPECT_TRUE(lookup.finish_paths({peers[0].source, peers[1].source}));
  // Merged: nearest first, each peer once, though both paths saw peers[0] answer.
  const std::vector<PeerId> expected = {closest.source, peers[0].source, peers[2].source};
  EXPECT_EQ(std::move(lookup).into_result(), expected);
}

}  // namespace
}  // namespace corvetail::p2p::kad
