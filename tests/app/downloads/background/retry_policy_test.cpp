// The lanes' retry policy: backoff tables, parking, deferral while the device cannot retry, the
// due entries' order, and the retries a holder's return brings forward.
#include <gtest/gtest.h>

#include "app/downloads/retries/retry_policy.hpp"

namespace corvetail::app::downloads {
namespace {

using Kind = RetryVerdict::Kind;
using std::chrono::seconds;

struct RetryFixture : ::testing::Test {
  // Calls share one content id, the two maps and `now`, so consecutive calls count as consecutive
  // failures of the same download. A test that needs a new count clears the maps or moves `now`.
  RetryVerdict fail(LaneKind lane, bool fast, bool search = false, DeviceFlags device = {}) {
    return decide_retry(lane, "cid", peer, fast, search, device, attempts, retries, now);
  }
  p2p::PeerId peer = p2p::PeerId::random();
  p2p::Instant now{};
  AttemptMap attempts;
  RetryMap retries;
};

TEST_F(RetryFixture, BackgroundBackoffByFailureKindThenParkAtTheSeventh) {
  struct Case {
    bool fast;
    std::vector<std::uint64_t> delays;
  };
  // A slow failure waits 15, 30, 60 and then 120 s; a fast one starts at 0 and 3 s and joins the
  // same steps from the third on. The table holds six delays because the seventh failure gets no
  // retry.
  for (const auto& c : {Case{false, {15, 30, 60, 120, 120, 120}}, Case{true, {0, 3, 60, 120, 120, 120}}}) {
    attempts.clear();
    retries.clear();
    for (std::uint32_t attempt = 1; attempt <= c.delays.size(); ++attempt) {
      const auto verdict = fail(LaneKind::Background, c.fast);
      EXPECT_EQ(verdict, (RetryVerdict{Kind::Retry, attempt, c.delays[attempt - 1]})) << "fast=" << c.fast;
      EXPECT_EQ(retries.at("cid").due, now + seconds(c.delays[attempt - 1]));
      EXPECT_EQ(retries.at("cid").attempt, attempt);
    }
    // Parking reports attempt 7 with no delay and erases the content id from both maps, so neither
    // a count nor a due time is left behind.
    EXPECT_EQ(fail(LaneKind::Background, c.fast), (RetryVerdict{Kind::Exhausted, 7, 0}));
    EXPECT_TRUE(attempts.empty());
    EXPECT_TRUE(retries.empty());
  }
}

TEST_F(RetryFixture, ExpressRetriesEvery15sAndParksOnlyWithoutASearch) {
  // With a search going on, twenty failures in a row each wait 15 s and leave the stall count at
  // 0, so this path never reaches the parking limit.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fail(LaneKind::Express, false, true).delay_secs, 15u);
  EXPECT_EQ(attempts.at("cid").stalls, 0u);
  attempts.clear();
  // Without a search the stalls count: eight failures are retried and the ninth parks.
  for (std::uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(fail(LaneKind::Express, false).kind, Kind::Retry);
  EXPECT_EQ(fail(LaneKind::Express, false).kind, Kind::Exhausted);
}

TEST_F(RetryFixture, FailureWhileOfflineOrInTheBackgroundCountsNothing) {
  ASSERT_EQ(fail(LaneKind::Background, false).attempt, 1u);
  // The last of these flag sets is the one the tests below call offline; the first stands for the
  // app in the background. Either one alone is enough to defer.
  for (const auto device : {DeviceFlags{false, true, true}, DeviceFlags{true, true, false}}) {
    const auto verdict = fail(LaneKind::Background, false, false, device);
    // A deferred failure reports the count already stored, here 1, and is due at `now` rather than
    // after a backoff, so it can go out as soon as the device allows retries.
    EXPECT_EQ(verdict, (RetryVerdict{Kind::Deferred, 1, 0}));
    EXPECT_EQ(retries.at("cid").due, now);
  }
  // The two deferrals left the count at 1, so this failure is the second and waits 30 s; had they
  // counted, it would be the fourth and wait 120 s.
  EXPECT_EQ(fail(LaneKind::Background, false), (RetryVerdict{Kind::Retry, 2, 30}));
}

TEST_F(RetryFixture, CountOlderThan1800sStartsAgain) {
  (void)fail(LaneKind::Background, false);
  (void)fail(LaneKind::Background, false);
  // At 1,799 s the two earlier failures still count, which makes this the third. Another 1,800 s
  // after it the count is dropped, and the next failure is attempt 1 with 15 s again: the limit
  // itself is already too old.
  now += seconds(1799);
  EXPECT_EQ(fail(LaneKind::Background, false).attempt, 3u);
  now += seconds(1800);
  EXPECT_EQ(fail(LaneKind::Background, false), (RetryVerdict{Kind::Retry, 1, 15}));
}

TEST_F(RetryFixture, DueRetriesComeOutInDueThenContentIdOrderOnlyWhenTheDeviceAllows) {
  // Entries go in out of order on purpose: "a" and "b" share a due time, so only the content id
  // can put "a" first, while "c" is due earlier and leads despite its name.
  retries.insert_or_assign("b", RetryEntry{now + seconds(1), peer, 1, false});
  retries.insert_or_assign("a", RetryEntry{now + seconds(1), peer, 2, false});
  retries.insert_or_assign("c", RetryEntry{now, peer, 3, false});
  retries.insert_or_assign("later", RetryEntry{now + seconds(9), peer, 1, false});
  const DeviceFlags offline{true, true, false};
  // The refused call removes nothing. It only flags the entries already due as having their
  // deferral logged; "later", due at 9 s, is untouched at 1 s.
  EXPECT_TRUE(take_due_retries(retries, offline, now + seconds(1), "[T]").empty());
  EXPECT_TRUE(retries.at("a").deferral_logged);
  EXPECT_FALSE(retries.at("later").deferral_logged);
  const auto due = take_due_retries(retries, {}, now + seconds(1), "[T]");
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0].first, "c");
  EXPECT_EQ(due[1].first, "a");
  EXPECT_EQ(due[2].first, "b");
  EXPECT_EQ(retries.size(), 1u);
}

// A peer that connects again takes out the retries he is awaited for: those that were to ask him
// first, and those whose object he was lately seen holding; the others, those already due, and
// all of them while the device may not retry, keep their place.
TEST_F(RetryFixture, AHolderBackTakesOutTheRetriesThatWaitForHim) {
  const auto back = p2p::PeerId::random();
  const auto other = p2p::PeerId::random();
  struct Case {
    const char* name;
    RetryEntry entry;
    bool he_holds;
    DeviceFlags device;
    bool taken;
  };
  const std::vector<Case> cases{
      {"to ask him first", RetryEntry{now + seconds(120), back, 4, false}, false, {}, true},
      {"to ask another, of an object he holds", RetryEntry{now + seconds(60), other, 3, false}, true, {}, true},
      {"to ask another, of an object he does not hold", RetryEntry{now + seconds(60), other, 3, false}, false, {}, false},
      {"already due", RetryEntry{now, back, 1, false}, true, {}, false},
      {"offline", RetryEntry{now + seconds(120), back, 4, false}, true, DeviceFlags{true, true, false}, false},
  };
  for (const auto& c : cases) {
    retries.clear();
    retries.insert_or_assign("cid", c.entry);
    // The predicate stands in for what is known of the peer's holdings. It matters only when the
    // entry names another peer, and neither it nor a matching peer overrides an entry already due
    // or a device that may not retry.
    const auto taken = take_retries_awaiting(retries, c.device, back, [&](std::string_view) { return c.he_holds; }, now);
    ASSERT_EQ(taken.size(), c.taken ? 1u : 0u) << c.name;
    EXPECT_EQ(retries.contains("cid"), !c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(taken[0].second.attempt, c.entry.attempt) << c.name << ": its count stays";
    }
  }
}

TEST(FailureWords, ATimeoutInAnyCaseIsOneAndNothingElseIs) {
  for (const auto* text : {"meta request timed out", "no peer has file (tried 1): v2 outbound failure: Timeout",
                           "META timed out", "TIMEOUT"}) {
    EXPECT_TRUE(failure_timed_out(text)) << text;
  }
  // Neither a dial failure nor a fragment such as "time" counts as a timeout, and an empty text is
  // no timeout either.
  for (const auto* text : {"ALL_PEERS_NOT_FOUND (tried 1)", "no peer has file (tried 1): v2 outbound failure: DialFailure",
                           "time", ""}) {
    EXPECT_FALSE(failure_timed_out(text)) << text;
  }
}

TEST_F(RetryFixture, EarliestRetryAfter) {
  // An empty map gives no time at all. The flag then decides whether overdue entries count: with
  // it the answer is the entry 2 s in the past, without it the next one still ahead, at 4 s.
  EXPECT_FALSE(earliest_retry_after(retries, true, now));
  retries.insert_or_assign("a", RetryEntry{now - seconds(2), peer, 1, false});
  retries.insert_or_assign("b", RetryEntry{now + seconds(4), peer, 1, false});
  EXPECT_EQ(earliest_retry_after(retries, true, now), now - seconds(2));
  EXPECT_EQ(earliest_retry_after(retries, false, now), now + seconds(4));
}

}  // namespace
}  // namespace corvetail::app::downloads
