// The probable-holder table on the hand-driven clock: who is asked first, when a request goes
// wide, and how long an entry lives.
#include <gtest/gtest.h>

#include "app/swarm_task/media_v1/probable_holders.hpp"
#include "app/swarm_task/media_v1/inflight_table.hpp"
#include "app/swarm_task/media_v1/media_timeouts.hpp"
#include "app/swarm_task/media_v1/retry_tracker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using Peers = std::vector<p2p::PeerId>;

// GoogleTest builds a new fixture for each test, so no entry carries over. The table takes the
// time as an argument, so nothing here sleeps: a test picks an offset from start.
class Holders : public ::testing::Test {
 protected:
  p2p::Instant at(p2p::Duration offset) const { return start + offset; }
  p2p::Instant start = p2p::ManualTimerSource().now();
  ProbableHolders table;
  p2p::PeerId a = p2p::PeerId::random(), b = p2p::PeerId::random(), c = p2p::PeerId::random();
};

// The 5 s run from the first admit, not the latest: at 6 s the entry is 6 s old though b joined
// only 3 s before. Inside that window admit returns just the newcomers, {b} and not {a, b}. An
// empty result means the request goes wide.
TEST_F(Holders, ALaterRequestWithin5sJoinsTheProbablesAfterItGoesWide) {
  EXPECT_EQ(table.admit("cid", at(0s), {a}), Peers{a});
  EXPECT_EQ(table.admit("cid", at(3s), {b}), Peers{b});
  EXPECT_FALSE(table.note_miss("cid", a)) << "b is still pending";
  EXPECT_FALSE(table.admit("cid", at(6s), {c}));
  EXPECT_FALSE(table.admit("cid", at(7s), {c})) << "a widened entry keeps sending wide";
}

TEST_F(Holders, AnEmptyListWidensTheEntry) {
  table.admit("cid", at(0s), {a});
  // At 1 s the entry is far from its 5 s limit, so it is the empty list that widens it.
  EXPECT_FALSE(table.admit("cid", at(1s), {}));
  EXPECT_TRUE(table.expire(at(10s)).empty()) << "already wide: the tick has nothing to do";
}

TEST_F(Holders, TheLastMissWidensOnceWithEveryProbableLeftOut) {
  table.admit("cid", at(0s), {a, b, c});
  EXPECT_FALSE(table.note_miss("cid", a));
  // Misses are kept per peer. If they were merely counted, a, a, b would already make three and
  // the entry would widen before c had answered.
  EXPECT_FALSE(table.note_miss("cid", a)) << "a second miss of one peer changes nothing";
  EXPECT_FALSE(table.note_miss("cid", b));
  auto widened = table.note_miss("cid", c);
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->asked, (std::set<p2p::PeerId>{a, b, c}));
  EXPECT_FALSE(table.note_miss("cid", c));
  // At 6 s the entry is past the 5 s mark, yet the last miss already widened it, and an entry
  // widens only once.
  EXPECT_TRUE(table.expire(at(6s)).empty());
  EXPECT_FALSE(table.note_miss("other", a)) << "no entry, nothing to do";
}

// The ids go in as zz then aa and must come out sorted. At 5 s, late is only 4 s old and stays out
// of the list, while an age of exactly 5 s is already due.
TEST_F(Holders, TheTickWidensAt5sInIdOrderAndDropsAt120s) {
  table.admit("zz", at(0s), {a});
  table.admit("aa", at(0s), {b});
  table.admit("late", at(1s), {c});
  EXPECT_TRUE(table.expire(at(4s)).empty());
  auto due = table.expire(at(5s));
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].cid, "aa");
  EXPECT_EQ(due[1].cid, "zz");
  table.admit("old", at(10s), {a});
  // At 130 s, old is exactly 120 s old and late is 129 s. Neither was widened before, so the drop
  // has to win over the widening, or both would be listed here.
  EXPECT_TRUE(table.expire(at(130s)).empty()) << "entries 120 s old go without widening";
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(Holders, The1025thIdEvictsTheOldest) {
  for (std::size_t i = 0; i < kProbableHoldersCap; ++i) {
    // Admits 1 ms apart give each entry its own age, which leaves cid-0 as the single oldest.
    table.admit("cid-" + std::to_string(i), at(std::chrono::milliseconds(i)), {a});
  }
  table.admit("newest", at(2s), {a});
  EXPECT_EQ(table.size(), kProbableHoldersCap);
  EXPECT_EQ(table.admit("cid-0", at(2s), {b}), Peers{b}) << "cid-0 was evicted: a fresh entry";
}

TEST(InflightTableTest, AMovedRequestLeavesItsOldPair) {
  InflightTable table;
  const auto peer = p2p::PeerId::random();
  const p2p::Instant asked{};
  table.record(1, peer, "x", asked);
  table.record(2, peer, "x", asked + std::chrono::seconds(1));
  // Recording id 1 again moves it from x to y. The pair with x remains only because request 2
  // still holds it, so finishing 2 must clear x; a leftover of request 1 would keep it there.
  table.record(1, peer, "y", asked);
  EXPECT_TRUE(table.contains(peer, "x"));
  EXPECT_TRUE(table.contains(peer, "y"));
  EXPECT_EQ(table.finish(2), (InflightTable::Finished{{peer, "x"}, asked + std::chrono::seconds(1)}));
  EXPECT_FALSE(table.contains(peer, "x"));
  EXPECT_FALSE(table.finish(2));
}

TEST(MediaTimeoutsTest, TwoTimeoutsWithin60sCloseTheConnection) {
  const auto start = p2p::ManualTimerSource().now();
  const auto peer = p2p::PeerId::random();
  struct Case {
    const char* what;
    p2p::Duration second;
    bool answer_between;
    bool closes;
  };
  const Case cases[] = {
      {"0 s and 50 s", 50s, false, true},
      {"0 s and exactly 60 s", 60s, false, true},
      {"0 s and 70 s", 70s, false, false},
      {"an answer between", 50s, true, false},
  };
  for (const auto& c : cases) {
    // The cases share one peer and one start time, so each needs its own table or the earlier
    // timeouts would count too.
    MediaTimeouts timeouts;
    EXPECT_FALSE(timeouts.note_timeout(peer, start)) << c.what;
    // Forgetting the peer drops the timeout at 0 s, which makes the one at 50 s a first timeout
    // again.
    if (c.answer_between) timeouts.forget(peer);
    EXPECT_EQ(timeouts.note_timeout(peer, start + c.second), c.closes) << c.what;
  }
}

TEST(MediaRetryTrackerTest, AFailedObjectIsRetriedAtMostThreeTimes) {
  const auto now = p2p::ManualTimerSource().now();
  MediaRetryTracker tracker;
  const auto failed = p2p::PeerId::random();
  const auto other = p2p::PeerId::random();
  EXPECT_EQ(tracker.note_failure("cid", failed, true, {other}, now), failed) << "still connected: the same peer";
  // The failed peer is passed over even when it is listed as a candidate, once it is no longer
  // connected.
  EXPECT_EQ(tracker.note_failure("cid", failed, false, {failed, other}, now), other);
  // Failures are counted per id: this one takes nothing from the three retries of cid, which still
  // gets its third on the next line.
  EXPECT_FALSE(tracker.note_failure("none-left", failed, false, {failed}, now));
  EXPECT_EQ(tracker.note_failure("cid", failed, false, {other}, now), other);
  EXPECT_FALSE(tracker.note_failure("cid", failed, false, {other}, now)) << "the fourth failure";
  EXPECT_EQ(tracker.note_failure("cid", failed, false, {other}, now + 1800s), other) << "an expired entry starts again";
}

TEST(MediaRetryTrackerTest, APeerThatComesBackIsAskedAgainForWhatItFailedOnceWithin10s) {
  MediaRetryTracker tracker;
  const auto peer = p2p::PeerId::random(), other = p2p::PeerId::random();
  const auto start = p2p::ManualTimerSource().now();
  const std::string first(64, 'b'), second(64, 'a'), busy(64, 'c');
  // With no candidates there is no one to retry with, but the failure is still remembered against
  // the peer.
  for (const auto& cid : {first, second, busy}) (void)tracker.note_failure(cid, peer, false, {}, start);
  (void)tracker.note_failure(first, other, false, {}, start);
  const auto in_flight = [&](const std::string& cid) { return cid == busy; };
  EXPECT_EQ(tracker.for_returning_peer(peer, start, in_flight), (std::vector<std::string>{second, first}))
      << "sorted, without what is in flight";
  // A call that yields nothing does not restart the wait: the asks at 0 s are due again at 10 s,
  // not at 19 s.
  EXPECT_TRUE(tracker.for_returning_peer(peer, start + std::chrono::seconds(9), in_flight).empty());
  EXPECT_EQ(tracker.for_returning_peer(peer, start + std::chrono::seconds(10), in_flight).size(), 2u);
  // The 10 s wait is kept per peer: first was handed to peer at this same instant and is still due
  // for other.
  EXPECT_EQ(tracker.for_returning_peer(other, start + std::chrono::seconds(10), in_flight),
            std::vector<std::string>{first});
  // Six asks of an id in all.
  for (int round = 2; round < 8; ++round) (void)tracker.for_returning_peer(peer, start + round * 10s, in_flight);
  // The last round was at 70 s, so the 10 s wait is long over and only the limit on asks can empty
  // this list.
  EXPECT_TRUE(tracker.for_returning_peer(peer, start + std::chrono::seconds(100), in_flight).empty());
}

}  // namespace
}  // namespace corvetail::app::swarm_task
