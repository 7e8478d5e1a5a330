// The Lethe nodes known: the registry's as they are, then the nodes that signed lately for an
// own piece, each once at its latest attestation and a holder of what it signed for alone, after
// every announced holder; old attestations, other people's pieces and nodes the census caught
// claiming copies they could not show add nobody.
#include "app/state/uploads/known_lethe_nodes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;

p2p::PeerId some_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

core::LethePeer announced(const p2p::PeerId& peer, core::LetheReachability reachability = core::LetheReachability::Open) {
  return core::LethePeer{peer, {"ab"}, 8, 10, 2, {"/ip4/10.0.0.2/tcp/4001"}, kNow - 60, reachability};
}

TEST(KnownLetheNodesTest, TheRegistryThenWhoeverSignedLatelyForAnOwnPiece) {
  const auto in_registry = some_peer();
  const auto friend_node = some_peer();
  const auto stale = some_peer();
  const auto theirs = some_peer();
  const auto caught = some_peer();
  const auto ahead = some_peer();
  const std::vector<WatchedPiece> watchlist = {{"video", "video/mp4", 40, true},
                                               {"thumb", "image/jpeg", 1, true},
                                               {"received", "image/jpeg", 1, false}};
  core::AttestationHolders attestations;
  attestations.record("video", in_registry, (kNow - 5) * kSecond);
  attestations.record("video", friend_node, (kNow - 20) * kSecond);
  attestations.record("thumb", friend_node, (kNow - 10) * kSecond);
  attestations.record("video", stale, (kNow - kAttesterSeenSeconds - 1) * kSecond);
  attestations.record("received", theirs, kNow * kSecond);
  attestations.record("nowhere", theirs, kNow * kSecond);
  attestations.record("thumb", caught, kNow * kSecond);
  attestations.record("thumb", ahead, (kNow + 30) * kSecond);
  p2p::ManualTimerSource timers;
  RefutedLethes refuted;
  refuted.hold_out(caught, timers.now() + 600s, timers.now());

  const auto known = known_lethe_nodes({announced(in_registry)}, attestations, watchlist, refuted, timers.now(), kNow);
  std::vector<core::AttestedLethe> signers = {{friend_node, kNow - 10, {"thumb", "video"}}, {ahead, kNow, {"thumb"}}};
  std::sort(signers.begin(), signers.end(), [](const auto& a, const auto& b) { return a.peer_id < b.peer_id; });
  EXPECT_EQ(known, (KnownLetheNodes{{announced(in_registry)}, signers}));
  const auto listed = known.peer_ids();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], in_registry) << "the announced first";
  EXPECT_EQ(listed[1], signers[0].peer_id);

  // Once the census lets the caught node speak again, its signature counts like anyone's.
  timers.advance(600s);
  const auto later = known_lethe_nodes({}, attestations, watchlist, refuted, timers.now(), kNow);
  EXPECT_EQ(later.attested.size(), 4u);
}

// Three home Lethe nodes keep every id (open, behind a relay, closed); 64 fresh keys each push
// one attestation of the own video. They become holders of the video alone, after the three:
// the photo keeps its three home nodes and nothing else, and the video's 64 places begin with
// them. A friend's node that signed for the video, with no one crowding it, holds it after them.
// (Were every signer a holder of every id, ranked as a node of unknown reach, the photo's 64
// places would go to the open home node and 63 keys, and the other two home nodes would hold
// nothing.)
TEST(KnownLetheNodesTest, FreshKeysThatSignForAPieceHoldThatPieceAloneAfterTheHomeNodes) {
  const auto open = some_peer(), relayed = some_peer(), closed = some_peer(), friend_node = some_peer();
  std::vector<core::LethePeer> home = {announced(closed, core::LetheReachability::Closed),
                                       announced(relayed, core::LetheReachability::Relay),
                                       announced(open, core::LetheReachability::Open)};
  for (auto& node : home) {
    node.shard_bits = 0;
    node.shard_prefixes = {};
  }
  const std::vector<WatchedPiece> watchlist = {{"video", "video/mp4", 40, true}, {"photo", "image/jpeg", 9, true}};
  core::AttestationHolders crowded;
  for (int i = 0; i < 64; ++i) crowded.record("video", some_peer(), kNow * kSecond);
  core::AttestationHolders befriended;
  befriended.record("video", friend_node, kNow * kSecond);
  const p2p::ManualTimerSource timers;
  const RefutedLethes refuted;
  const auto by_crowd = known_lethe_nodes(home, crowded, watchlist, refuted, timers.now(), kNow);
  const auto by_friend = known_lethe_nodes(home, befriended, watchlist, refuted, timers.now(), kNow);

  const auto ids = [](const std::vector<core::LethePeer>& holders) {
    std::vector<p2p::PeerId> peers;
    for (const auto& holder : holders) peers.push_back(holder.peer_id);
    return peers;
  };
  const std::vector<p2p::PeerId> home_first = {open, relayed, closed};
  const struct {
    const char* name;
    const KnownLetheNodes& known;
    std::string cid;
    std::size_t holders;
  } rows[] = {{"the video the keys signed for", by_crowd, "video", 64},
              {"the photo no one signed for", by_crowd, "photo", 3},
              {"the video a friend's node signed for", by_friend, "video", 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto holders = ids(row.known.holders(row.cid, kNow));
    ASSERT_EQ(holders.size(), row.holders);
    EXPECT_EQ(std::vector<p2p::PeerId>(holders.begin(), holders.begin() + 3), home_first) << "best reachable first";
  }
  EXPECT_EQ(ids(by_friend.holders("video", kNow)).back(), friend_node);
  EXPECT_EQ(by_crowd.peer_ids().size(), 67u) << "every signer is still a node known";
}

}  // namespace
}  // namespace corvetail::app
