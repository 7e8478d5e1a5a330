// The Lethe nodes known: the registry's as they are, then the nodes that signed lately for an
// own piece, each once at its latest attestation; old attestations, other people's pieces and
// nodes the census caught claiming copies they could not show add nobody.
#include "app/state/uploads/known_lethe_nodes.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;

p2p::PeerId some_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

core::LethePeer announced(const p2p::PeerId& peer) {
  return core::LethePeer{peer, {"ab"}, 8, 10, 2, {"/ip4/10.0.0.2/tcp/4001"}, kNow - 60, core::LetheReachability::Open};
}

core::LethePeer attester(const p2p::PeerId& peer, std::uint64_t seen) {
  return core::LethePeer{peer, {}, 0, 0, 0, {}, seen, core::LetheReachability::Unknown};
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
  std::vector<core::LethePeer> expected = {announced(in_registry), attester(friend_node, kNow - 10), attester(ahead, kNow)};
  std::sort(expected.begin() + 1, expected.end(),
            [](const core::LethePeer& a, const core::LethePeer& b) { return a.peer_id < b.peer_id; });
  EXPECT_EQ(known, expected);

  // Once the census lets the caught node speak again, its signature counts like anyone's.
  timers.advance(600s);
  const auto later = known_lethe_nodes({}, attestations, watchlist, refuted, timers.now(), kNow);
  EXPECT_EQ(later.size(), 4u);
}

}  // namespace
}  // namespace corvetail::app
