/*
 * Checks the exact numbers a PeerScore gives for short sequences of gossip events. Time stands
 * still unless a test adds to now, and decay, activation and expiry take effect through refresh(),
 * so a test moves the clock first and refreshes after. Topic weights are 1 or -1, which lets a
 * score be worked out by hand from its counters. The last test covers peer_ip_of, which finds the
 * IP address inside a multiaddress.
 */
#include "p2p/protocols/gossipsub/peer_score.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::seconds;

struct GossipPeerScore : ::testing::Test {
  Instant now = Instant{} + seconds(1000);
  TopicHash topic{"t"};
  PeerId peer = PeerId::random();
  MessageId id{{1}};

  static ScoreParams params() {
    ScoreParams p;
    TopicScoreParams t;
    t.weight = 1;
    t.first_delivery_weight = 1;
    t.first_delivery_cap = 10;
    // One refresh halves the first-delivery counter, so a single delivery worth 1.0 reads 0.5
    // afterwards. The other decays are 1 and leave their counters as they are.
    t.first_delivery_decay = 0.5;
    t.mesh_delivery_weight = -1;
    t.mesh_delivery_cap = 10;
    // The shortfall below this threshold is squared: with none of the 3 deliveries made the term
    // is -(3 × 3) = -9, with one made it is -(2 × 2) = -4.
    t.mesh_delivery_threshold = 3;
    t.mesh_delivery_window = seconds(2);
    t.mesh_delivery_activation = seconds(5);
    t.mesh_delivery_decay = 1;
    t.mesh_failure_weight = -1;
    t.mesh_failure_decay = 1;
    t.invalid_delivery_weight = -1;
    t.invalid_delivery_decay = 1;
    p.topic_params[TopicHash{"t"}] = t;
    p.ip_colocation_weight = -10;
    p.ip_colocation_threshold = 1;
    p.misbehaviour_weight = -1;
    p.misbehaviour_decay = 1;
    p.retain_score = seconds(30);
    p.decay_floor = 0.01;
    return p;
  }

  // The lambda reads now at call time, so changing the field is enough to move the scorer's clock.
  // The member stands last because now must be initialised before the clock can be called.
  PeerScore score{params(), [this] { return now; }};
};

TEST_F(GossipPeerScore, FirstDeliveriesCountOnlyForScoredTopics) {
  score.add_peer(peer);
  score.begin_validation(peer, id, topic);
  score.record_delivery(peer, id, topic);
  EXPECT_DOUBLE_EQ(score.score(peer), 1.0);
  score.record_delivery(peer, MessageId{{2}}, TopicHash{"unscored"});
  EXPECT_DOUBLE_EQ(score.score(peer), 1.0);
  score.refresh();
  EXPECT_DOUBLE_EQ(score.score(peer), 0.5);
}

TEST_F(GossipPeerScore, ZeroScoreIsRetainedPositiveIsDropped) {
  score.add_peer(peer);
  score.add_penalty(peer, 1);  // misbehaviour 1 > threshold 0: score -1
  score.forget_peer(peer);
  EXPECT_DOUBLE_EQ(score.score(peer), -1.0);
  score.add_peer(peer);  // reconnecting keeps the record and its penalty
  EXPECT_DOUBLE_EQ(score.score(peer), -1.0);

  const PeerId zero = PeerId::random();
  score.add_peer(zero);
  score.forget_peer(zero);
  // This is exactly retain_score, and the record outlives the refresh. One second more and the
  // next refresh removes it, penalty included.
  now += seconds(30);
  score.refresh();
  score.add_penalty(zero, 2);  // still retained at exactly expire
  EXPECT_DOUBLE_EQ(score.score(zero), -4.0);
  now += seconds(1);
  score.refresh();
  EXPECT_DOUBLE_EQ(score.score(zero), 0.0);

  const PeerId good = PeerId::random();
  score.add_peer(good);
  score.record_delivery(good, id, topic);
  score.forget_peer(good);
  score.add_penalty(good, 5);  // no record any more: nothing happens
  // Had the positive record been kept, the result would be 1 - 5 × 5 = -24.
  EXPECT_DOUBLE_EQ(score.score(good), 0.0);
}

TEST_F(GossipPeerScore, DuplicatesWithinTheWindowRaiseMeshDeliveries) {
  const PeerId other = PeerId::random();
  for (const auto& p : {peer, other}) {
    score.add_peer(p);
    score.join_mesh(p, topic);
  }
  now += seconds(6);
  score.refresh();  // deliveries become active: deficit 3 → -9 each
  EXPECT_DOUBLE_EQ(score.score(other), -9.0);

  score.begin_validation(peer, id, topic);
  score.record_duplicate(other, id, topic);
  score.record_duplicate(other, id, topic);  // counted once
  score.record_delivery(peer, id, topic);
  // Counting both copies from the same peer would leave a deficit of 1 and a score of -1.
  EXPECT_DOUBLE_EQ(score.score(other), -4.0);  // deficit 2

  const PeerId late = PeerId::random();
  score.add_peer(late);
  score.join_mesh(late, topic);
  now += seconds(6);
  score.refresh();
  score.record_duplicate(late, id, topic);  // 6 s after validation, window 2 s
  // A credited duplicate would have raised this to -4, so the full -9 shows that it earned
  // nothing.
  EXPECT_DOUBLE_EQ(score.score(late), -9.0);
}

TEST_F(GossipPeerScore, LeavingWithADeficitLeavesAStickyPenalty) {
  score.add_peer(peer);
  score.join_mesh(peer, topic);
  now += seconds(6);
  score.refresh();
  score.leave_mesh(peer, topic);
  EXPECT_DOUBLE_EQ(score.score(peer), -9.0);  // failure penalty 9 × -1, no deficit term out of the mesh
}

TEST_F(GossipPeerScore, InvalidMessagesPenaliseSenderAndEarlierDeliverers) {
  const PeerId other = PeerId::random();
  score.add_peer(peer);
  score.add_peer(other);
  score.begin_validation(peer, id, topic);
  score.record_duplicate(other, id, topic);
  score.reject_with_reason(peer, id, topic, RejectKind::ValidationFailed);
  EXPECT_DOUBLE_EQ(score.score(peer), -1.0);
  EXPECT_DOUBLE_EQ(score.score(other), -1.0);
  const PeerId third = PeerId::random();
  score.add_peer(third);
  score.record_duplicate(third, id, topic);  // the message is known invalid now
  EXPECT_DOUBLE_EQ(score.score(third), -1.0);

  score.reject_with_reason(peer, MessageId{{9}}, topic, RejectKind::BlackListedPeer);
  EXPECT_DOUBLE_EQ(score.score(peer), -1.0);
  score.reject_with_reason(peer, MessageId{{9}}, topic, ValidationError::InvalidSignature);
  // The blacklisted rejection added nothing, otherwise three invalid deliveries would give -9.
  EXPECT_DOUBLE_EQ(score.score(peer), -4.0);  // invalid deliveries 2, squared
}

TEST_F(GossipPeerScore, IpColocation) {
  const PeerId other = PeerId::random();
  const IpAddress shared{{127, 0, 0, 1}};
  score.add_ip(peer, shared);
  score.add_ip(other, shared);
  // Two peers on one address exceed the threshold of 1 by one, so each excess peer squared gives 1
  // × -10. At exactly the threshold, after remove_ip, the term is 0.
  EXPECT_DOUBLE_EQ(score.score(peer), -10.0);
  score.remove_ip(other, shared);
  EXPECT_DOUBLE_EQ(score.score(peer), 0.0);

  ScoreParams whitelisted = params();
  whitelisted.ip_colocation_whitelist.insert(shared);
  PeerScore lenient(whitelisted, [this] { return now; });
  lenient.add_ip(peer, shared);
  lenient.add_ip(other, shared);
  EXPECT_DOUBLE_EQ(lenient.score(peer), 0.0);
}

TEST(GossipPeerIp, FirstIpComponent) {
  // The DNS name and port are passed over, so an IP component counts even when it is not the first
  // part of the address.
  EXPECT_EQ(peer_ip_of(Multiaddr::parse("/dns4/example.com/tcp/1/ip6/::1").value()),
            (IpAddress{Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(peer_ip_of(Multiaddr::parse("/ip4/10.0.0.2/tcp/1").value()), (IpAddress{Bytes{10, 0, 0, 2}}));
  EXPECT_FALSE(peer_ip_of(Multiaddr::parse("/dns4/example.com/tcp/1").value()));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
