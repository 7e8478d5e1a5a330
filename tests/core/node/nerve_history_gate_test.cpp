/*
 * Exercises the gate that decides whether a peer should be asked for history, passing in explicit
 * instants so that no test has to wait. A peer is granted a request when first seen, or again
 * after it was marked disconnected, provided the cooldown since its last request is over. The
 * later tests cover how recorded request times are pruned and how the bounded peer sets forget old
 * entries.
 */
#include "core/node/nerve_history_gate.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using std::chrono::seconds;

const GateInstant kStart{};

TEST(NerveHistoryGate, FirstIdentificationThenAfterDisconnection) {
  NerveHistoryGate gate;
  const auto peer = p2p::PeerId::random();
  EXPECT_TRUE(gate.should_request(peer, kStart));
  EXPECT_FALSE(gate.should_request(peer, kStart + seconds(1)));  // another connection, the first still open

  // Disconnected within the cooldown: refused, but the mark stays for a later identification.
  gate.mark_disconnected(peer);
  EXPECT_FALSE(gate.should_request(peer, kStart + seconds(5)));
  EXPECT_TRUE(gate.reconnected().contains(peer));
  // The cooldown is over at exactly 10 s. The grant uses up the reconnect mark, which is why
  // asking at 30 s is refused although the cooldown has long passed.
  EXPECT_TRUE(gate.should_request(peer, kStart + seconds(10)));
  EXPECT_FALSE(gate.reconnected().contains(peer));
  EXPECT_FALSE(gate.should_request(peer, kStart + seconds(30)));

  const auto early = p2p::PeerId::random();
  gate.mark_disconnected(early);  // before it was ever seen
  EXPECT_TRUE(gate.should_request(early, kStart));
}

TEST(NerveHistoryGate, LastRequestsArePrunedPastTheirLimit) {
  NerveHistoryGate gate;
  for (std::size_t i = 0; i < NerveHistoryGate::kLastRequestPruneAt; ++i) {
    ASSERT_TRUE(gate.should_request(p2p::PeerId::random(), kStart));
  }
  const auto recent = p2p::PeerId::random();
  ASSERT_TRUE(gate.should_request(recent, kStart + seconds(5)));
  EXPECT_EQ(gate.last_request_count(), 257u);  // none of them 10 s old yet
  // The first 256 entries are exactly 10 s old here and are pruned, while `recent` is 5 s old.
  ASSERT_TRUE(gate.should_request(p2p::PeerId::random(), kStart + seconds(10)));
  EXPECT_EQ(gate.last_request_count(), 2u);  // the 256 old ones went; `recent` and the newest stay
}

TEST(NerveHistoryGate, PeerSetsForgetTheirOldestWhenFull) {
  BoundedPeerSet set(3);
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random(), c = p2p::PeerId::random(),
             d = p2p::PeerId::random();
  EXPECT_TRUE(set.insert(a));
  EXPECT_TRUE(set.insert(b));
  // A repeated insert does not renew a's place, so a is still the oldest when d arrives.
  EXPECT_FALSE(set.insert(a));
  EXPECT_TRUE(set.insert(c));
  EXPECT_TRUE(set.insert(d));
  EXPECT_EQ(set.size(), 3u);
  EXPECT_FALSE(set.contains(a));
  // This frees a slot, so a can return without pushing out c or d.
  set.erase(b);
  EXPECT_TRUE(set.insert(a));
  EXPECT_TRUE(set.contains(c) && set.contains(d) && set.contains(a));

  NerveHistoryGate gate;
  for (std::size_t i = 0; i < NerveHistoryGate::kPeerSetCapacity + 10; ++i) {
    const auto peer = p2p::PeerId::random();
    gate.mark_disconnected(peer);
    gate.should_request(peer, kStart + seconds(20 * static_cast<int>(i)));
  }
  EXPECT_EQ(gate.seen().size(), NerveHistoryGate::kPeerSetCapacity);
}

}  // namespace
}  // namespace corvetail::core
