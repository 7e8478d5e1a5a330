#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "p2p/protocols/gossipsub/backoff_store.hpp"
#include "p2p/protocols/gossipsub/gossip_promises.hpp"
#include "p2p/protocols/gossipsub/message_cache.hpp"
#include "p2p/protocols/gossipsub/time_cache.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Time that moves only when a test says so.
struct FakeClock {
  Instant now = Instant{} + seconds(1000);
  NowFn fn() {
    return [this] { return now; };
  }
};

MessageId id(std::uint8_t n) { return MessageId{{n}}; }

RawMessage message(const std::string& topic, bool validated = true, std::uint8_t data = 0) {
  RawMessage m;
  m.topic = TopicHash{topic};
  m.data = {data};
  m.validated = validated;
  return m;
}

TEST(GossipTimeCache, ForgetsAfterTtlAndSweepsOnlyOnInsert) {
  FakeClock clock;
  TimeCache<MessageId> cache(seconds(60), clock.fn());
  EXPECT_TRUE(cache.insert(id(1)));
  clock.now += seconds(30);
  EXPECT_FALSE(cache.insert(id(1)));  // expiry not renewed
  EXPECT_TRUE(cache.insert(id(2)));
  clock.now += seconds(30);
  EXPECT_TRUE(cache.contains(id(1)));  // expired, not swept yet
  EXPECT_TRUE(cache.insert(id(1)));    // the sweep forgot it first
  EXPECT_TRUE(cache.contains(id(2)));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(GossipTimeCache, UnrepresentableExpiryExpiresAtNextSweep) {
  FakeClock clock;
  TimeCache<MessageId> cache(Duration::max(), clock.fn());
  EXPECT_TRUE(cache.insert(id(1)));
  EXPECT_TRUE(cache.insert(id(1)));  // it expired "now" and was swept
}

TEST(GossipMessageCache, DuplicatePutKeepsFirstCopy) {
  MessageCache cache(3, 5);
  EXPECT_TRUE(cache.put(id(1), message("t", true, 1)));
  EXPECT_FALSE(cache.put(id(1), message("t", true, 2)));
  EXPECT_EQ(cache.get_for_iwant(id(1), PeerId::random())->first.data, Bytes{1});
}

TEST(GossipMessageCache, WindowsForIwantAndGossip) {
  MessageCache cache(3, 5);
  const PeerId peer = PeerId::random();
  cache.put(id(1), message("t"));
  for (int shifts = 1; shifts <= 5; ++shifts) {
    cache.shift();
    const bool gossiped = shifts < 3;
    EXPECT_EQ(cache.gossip_ids(TopicHash{"t"}).size(), gossiped ? 1u : 0u) << shifts;
    EXPECT_EQ(cache.get_for_iwant(id(1), peer).has_value(), shifts < 5) << shifts;
  }
}

TEST(GossipMessageCache, GossipIdsNewestWindowFirstOnlyValidatedOfTopic) {
  MessageCache cache(3, 5);
  cache.put(id(1), message("t"));
  cache.put(id(2), message("t"));
  cache.shift();
  cache.put(id(3), message("t"));
  cache.put(id(4), message("other"));
  cache.put(id(5), message("t", false));
  EXPECT_EQ(cache.gossip_ids(TopicHash{"t"}), (std::vector<MessageId>{id(3), id(1), id(2)}));
  EXPECT_TRUE(cache.gossip_ids(TopicHash{"none"}).empty());
}

TEST(GossipMessageCache, RequestCountsPerPeerAndOnlyForValidated) {
  MessageCache cache(3, 5);
  const PeerId a = PeerId::random();
  const PeerId b = PeerId::random();
  cache.put(id(1), message("t"));
  cache.put(id(2), message("t", false));
  EXPECT_EQ(cache.get_for_iwant(id(1), a)->second, 1u);
  EXPECT_EQ(cache.get_for_iwant(id(1), a)->second, 2u);
  EXPECT_EQ(cache.get_for_iwant(id(1), b)->second, 1u);
  EXPECT_FALSE(cache.get_for_iwant(id(2), a));
  EXPECT_FALSE(cache.get_for_iwant(id(9), a));
  // Counts leave with the message and start over if it is put again.
  for (int i = 0; i < 5; ++i) cache.shift();
  cache.put(id(1), message("t"));
  EXPECT_EQ(cache.get_for_iwant(id(1), a)->second, 1u);
}

TEST(GossipMessageCache, ZeroHistoryStillHoldsOneWindow) {
  MessageCache cache(0, 0);
  EXPECT_TRUE(cache.put(id(1), message("t")));
  cache.shift();
  EXPECT_FALSE(cache.get_for_iwant(id(1), PeerId::random()));
}

struct GossipBackoff : ::testing::Test {
  FakeClock clock;
  BackoffStore store{seconds(60), seconds(1), 1, clock.fn()};
  TopicHash topic{"t"};
  PeerId peer = PeerId::random();

  void heartbeats(int n) {
    for (int i = 0; i < n; ++i) {
      clock.now += seconds(1);
      store.heartbeat();
    }
  }
};

TEST_F(GossipBackoff, SlotLayout) {
  EXPECT_EQ(store.slot_count(), 62u);
  for (int i = 0; i < 5; ++i) store.heartbeat();
  ASSERT_EQ(store.current_slot(), 5u);
  store.update_backoff(topic, peer, seconds(60));
  EXPECT_EQ(store.slot_of(topic, peer), 4u);
  const PeerId other = PeerId::random();
  store.update_backoff(topic, other, milliseconds(500));
  EXPECT_EQ(store.slot_of(topic, other), 7u);
}

TEST_F(GossipBackoff, LongerBackoffWins) {
  store.update_backoff(topic, peer, seconds(10));
  const auto first = store.backoff_expiry(topic, peer);
  store.update_backoff(topic, peer, seconds(60));
  EXPECT_EQ(store.slot_of(topic, peer), 61u);
  EXPECT_EQ(store.backoff_expiry(topic, peer), clock.now + seconds(60));
  store.update_backoff(topic, peer, seconds(10));
  EXPECT_EQ(store.slot_of(topic, peer), 61u);
  EXPECT_NE(store.backoff_expiry(topic, peer), first);
}

TEST_F(GossipBackoff, KeptThroughSlackUntilItsSlotIsVisited) {
  store.update_backoff(topic, peer, seconds(10));  // slot 11, ends at +10 s
  heartbeats(11);                                  // visits slots 0..10
  EXPECT_TRUE(store.is_backoff_with_slack(topic, peer));
  heartbeats(1);  // slot 11 at +12 s: end + slack (11 s) has passed
  EXPECT_FALSE(store.is_backoff_with_slack(topic, peer));
}

TEST_F(GossipBackoff, BackoffLongerThanTheRingSurvivesEarlyVisits) {
  store.update_backoff(topic, peer, seconds(100));  // 101 slots ahead: slot 39, first visited at +40 s
  heartbeats(101);
  EXPECT_TRUE(store.is_backoff_with_slack(topic, peer));
  heartbeats(1);  // second visit at +102 s, past end + slack
  EXPECT_FALSE(store.is_backoff_with_slack(topic, peer));
}

TEST_F(GossipBackoff, LastPeerLeavingRemovesTopicAndOversizedIsIgnored) {
  store.update_backoff(topic, peer, Duration::max());
  EXPECT_FALSE(store.is_backoff_with_slack(topic, peer));
  store.update_backoff(topic, peer, seconds(1));
  heartbeats(62);
  EXPECT_FALSE(store.is_backoff_with_slack(topic, peer));
  EXPECT_FALSE(store.backoff_expiry(topic, peer));
}

TEST(GossipPromisesTest, ExpiryIsStrictAndFirstPromiseWins) {
  FakeClock clock;
  GossipPromises promises(clock.fn());
  const PeerId peer = PeerId::random();
  promises.add_promise(peer, {id(1)}, clock.now + seconds(3));
  clock.now += seconds(1);
  promises.add_promise(peer, {id(1)}, clock.now + seconds(3));
  clock.now += seconds(2);  // exactly the first expiry
  EXPECT_TRUE(promises.take_broken_promises().empty());
  clock.now += nanoseconds(1);
  EXPECT_EQ(promises.take_broken_promises(), (std::unordered_map<PeerId, std::uint64_t>{{peer, 1}}));
  EXPECT_TRUE(promises.take_broken_promises().empty());
}

TEST(GossipPromisesTest, DeliveryAndRejectionSettleForEveryPeer) {
  FakeClock clock;
  GossipPromises promises(clock.fn());
  const PeerId a = PeerId::random();
  const PeerId b = PeerId::random();
  promises.add_promise(a, {id(1), id(2), id(3), id(4)}, clock.now + seconds(1));
  promises.add_promise(b, {id(1)}, clock.now + seconds(10));
  promises.message_delivered(id(1));
  promises.message_rejected(id(2), ValidationError::InvalidSignature);
  promises.message_rejected(id(3), RejectKind::SelfOrigin);
  promises.message_rejected(id(4), ValidationError::EmptySequenceNumber);
  clock.now += seconds(20);
  EXPECT_EQ(promises.take_broken_promises(), (std::unordered_map<PeerId, std::uint64_t>{{a, 2}}));
}

TEST(GossipPromisesTest, OneBrokenPromiseLeavesTheOtherPeersPromise) {
  FakeClock clock;
  GossipPromises promises(clock.fn());
  const PeerId a = PeerId::random();
  const PeerId b = PeerId::random();
  promises.add_promise(a, {id(1)}, clock.now + seconds(1));
  promises.add_promise(b, {id(1)}, clock.now + seconds(10));
  clock.now += seconds(2);
  EXPECT_EQ(promises.take_broken_promises(), (std::unordered_map<PeerId, std::uint64_t>{{a, 1}}));
  clock.now += seconds(10);
  EXPECT_EQ(promises.take_broken_promises(), (std::unordered_map<PeerId, std::uint64_t>{{b, 1}}));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
