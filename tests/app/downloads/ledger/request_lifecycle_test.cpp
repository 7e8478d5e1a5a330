// Opening chunk requests: timeouts, admission verdicts, backoff, candidate choice, urgent
// demotion and standby, sending, reply-note pickup and the in-flight counts.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

// Checks how a request gets its deadline and its source, and how it is found again after a reply.
// The first tests call the per-source functions on a hand-set source with an explicit time, which
// pins the exact edges of each rule. The later ones go through the ledger, where opening a request
// changes what the next one meets: it fills a window, puts other candidates on standby or demotes
// an earlier urgent request. The order of the calls in those tests therefore matters.
double seconds(Duration d) { return in_seconds(d); }

TEST(ChunkLedgerTimeout, FollowsBytesAheadBetweenFloorAndCeiling) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> ahead;  // entries already open at the source
    std::uint64_t length;
    std::uint8_t urgency;
    double expected;
  };
  // The expected time is 2 × (1 s + bytes / rate), counting the bytes ahead plus the request's
  // own, at 250,000 B/s for an unmeasured source: one chunk gives 2 × (1 + 8.388608) = 18.777216.
  // One byte gives about 2 s, raised to 5, and nine chunks' worth gives about 153 s, cut to 55.
  // Urgency does not change the result.
  const std::vector<Case> cases = {
      {"idle source, one chunk", {}, kChunk, kUrgencyBackground, 18.777216},
      {"second chunk behind the first", {kChunk}, kChunk, kUrgencyBackground, 35.554432},
      {"urgent chunk on an idle source", {}, kChunk, kUrgencyNow, 18.777216},
      {"one byte: the floor", {}, 1, kUrgencyBackground, 5.0},
      {"16 MiB ahead: the ceiling", {8 * kChunk}, kChunk, kUrgencyBackground, 55.0},
  };
  for (const auto& c : cases) {
    SourceFixture f;
    for (auto bytes : c.ahead) f.add(bytes, 0s);
    ChunkRequestSpec spec{kCid, 0, 0, c.length, kLaneBackground, c.urgency, false, false};
    EXPECT_NEAR(seconds(source_request_timeout(f.source, 99, spec, 0s)), c.expected, 1e-6) << c.name;
  }
}

TEST(ChunkLedgerTimeout, MeasuredSourceUsesItsSlowestRecentRate) {
  SourceFixture f;
  f.source.measured = true;
  f.source.rate = 2'000'000.0;
  f.source.rate_samples = {{1s, 100'000.0}, {40s, 500'000.0}};
  // At 45 s the 100,000 B/s sample is older than 30 s: the rate is 500,000, the smaller of the
  // recent minimum and the estimate.
  ChunkRequestSpec spec{kCid, 0, 0, kChunk, kLaneBackground, kUrgencyBackground, false, false};
  EXPECT_NEAR(seconds(source_request_timeout(f.source, 1, spec, 45s)), (1.0 + 2'097'152.0 / 500'000.0) * 2, 1e-6);
  // At 20 s the slow sample is only 19 s old, so it still sets the rate. A source that was slow a
  // moment ago gets longer deadlines than its estimate of 2,000,000 B/s would give.
  EXPECT_DOUBLE_EQ(source_timeout_rate(f.source, 20s), 100'000.0);
}

TEST(ChunkLedgerAdmission, EachVerdictFromItsCause) {
  struct Case {
    const char* name;
    std::function<void(SourceFixture&)> setup;
    std::uint64_t length;
    std::uint8_t urgency;
    bool hedge;
    AdmissionVerdict expected;
  };
  const std::vector<Case> cases = {
      {"two chunks open, a third does not fit window 2",
       [](SourceFixture& f) {
         f.add(kChunk, 0s);
         f.add(kChunk, 0s);
       },
       kChunk, kUrgencyBackground, false, AdmissionVerdict::WindowFull},
      {"an urgent one may overfill by one chunk",
       [](SourceFixture& f) {
         f.add(kChunk, 0s);
         f.add(kChunk, 0s);
       },
       kChunk, kUrgencyNow, false, AdmissionVerdict::Admitted},
      {"background behind express with window 1",
       [](SourceFixture& f) {
         f.source.window = 1;
         f.add(kChunk, 0s, std::nullopt, 1, kLaneExpress);
       },
       kChunk, kUrgencyBackground, false, AdmissionVerdict::ShareUsedUp},
      {"background with half the window while express runs",
       [](SourceFixture& f) {
         // The window itself has room, since a third chunk would make 3 of 4. It is the smaller
         // background share that refuses, and it applies because an express request is open.
         f.source.window = 4;
         f.add(kChunk, 0s, std::nullopt, 1, kLaneExpress);
         f.add(kChunk, 0s);
       },
       kChunk, kUrgencyBackground, false, AdmissionVerdict::ShareUsedUp},
      {"background yields for 2 s after an express refusal",
       [](SourceFixture& f) {
         f.source.window = 4;
         // The refusal was 1.5 s before the 3 s at which the cases are judged, inside the 2 s of
         // yielding. In the next case it is exactly 2 s old, which already ends the yielding, and
         // the same third chunk is admitted.
         f.source.express_refused_at = 1500ms;
         f.add(kChunk, 0s);
         f.add(kChunk, 0s);
       },
       kChunk, kUrgencyBackground, false, AdmissionVerdict::ShareUsedUp},
      {"and has the whole window again after them",
       [](SourceFixture& f) {
         f.source.window = 4;
         f.source.express_refused_at = 1s;
         f.add(kChunk, 0s);
         f.add(kChunk, 0s);
       },
       kChunk, kUrgencyBackground, false, AdmissionVerdict::Admitted},
      {"a second urgent one while the first is in time",
       [](SourceFixture& f) { f.add(kChunk, 0s, std::nullopt, kUrgencyNow); }, kChunk, kUrgencyNow, false,
       AdmissionVerdict::BusyUrgent},
      {"an urgent one past its due time no longer blocks",
       [](SourceFixture& f) { f.add(1, -8s, std::nullopt, kUrgencyNow); }, kChunk, kUrgencyNow, false,
       AdmissionVerdict::Admitted},
      {"held for the urgent request it serves",
       [](SourceFixture& f) { f.add(kChunk, 0s, std::nullopt, kUrgencyNow); }, 1000, 1, false,
       AdmissionVerdict::HeldForUrgent},
      {"a hedge of that urgent request passes",
       [](SourceFixture& f) { f.add(kChunk, 0s, std::nullopt, kUrgencyNow); }, 1000, 1, true,
       AdmissionVerdict::Admitted},
      {"standing by for another source's urgent request",
       [](SourceFixture& f) {
         f.source.standby_request = 7;
         f.source.standby_until = 5s;
       },
       kChunk, kUrgencyBackground, false, AdmissionVerdict::HeldForUrgent},
      {"32 open requests",
       [](SourceFixture& f) {
         // Two causes hold at once here: three failures with the last at 2 s mean backing off
         // until 4 s, and 32 requests are open. The expected verdict fixes which one is reported.
         // The entries are one byte each, so the byte window is far from full and the count alone
         // refuses.
         f.source.failures = 3;
         f.source.last_failure_at = 2s;
         for (int i = 0; i < 32; ++i) f.add(1, 0s);
       },
       1, kUrgencyNow, false, AdmissionVerdict::TooManyOpen},
      {"third failure 1.5 s ago: backing off 2 s",
       [](SourceFixture& f) {
         f.source.failures = 3;
         f.source.last_failure_at = 1500ms;
       },
       kChunk, kUrgencyNow, false, AdmissionVerdict::BackingOff},
      {"idle source", [](SourceFixture&) {}, kChunk, kUrgencyBackground, false, AdmissionVerdict::Admitted},
  };
  for (const auto& c : cases) {
    SourceFixture f;
    c.setup(f);
    // All cases are judged at 3 s. The one-byte urgent request opened at -8 s has the 5 s floor as
    // its timeout, so it was due at -3 s and no longer blocks, while a chunk opened at 0 s is due
    // at 18.8 s and does.
    EXPECT_EQ(source_admit(f.source, c.length, c.urgency, c.hedge, 3s), c.expected) << c.name;
  }
}

TEST(ChunkLedgerAdmission, BackoffDoublesPerFailureUpTo8Seconds) {
  // The wait is 500 ms × 2^(failures − 1), so the fifth failure reaches 8 s exactly and the sixth
  // would give 16 s without the limit. The 40 checks that a long run of failures stays at the
  // limit too. The wait ends at its exact last instant: 1 ms earlier is still refused.
  const std::vector<std::pair<std::uint32_t, Duration>> backoffs = {
      {1, 500ms}, {2, 1s}, {3, 2s}, {4, 4s}, {5, 8s}, {6, 8s}, {40, 8s}};
  for (const auto& [failures, backoff] : backoffs) {
    SourceFixture f;
    f.source.failures = failures;
    f.source.last_failure_at = 10s;
    EXPECT_EQ(source_admit(f.source, kChunk, kUrgencyNow, false, 10s + backoff - 1ms), AdmissionVerdict::BackingOff)
        << failures;
    EXPECT_EQ(source_admit(f.source, kChunk, kUrgencyNow, false, 10s + backoff), AdmissionVerdict::Admitted)
        << failures;
  }
}

TEST(ChunkLedgerHealth, ExpectedTimeAndStall) {
  SourceFixture f;
  f.add(kChunk, 0s, 0s);
  // max(12.58 s, min(16.78 s, 20 s)) for an unmeasured source with one started chunk.
  EXPECT_NEAR(seconds(source_expected_time(f.source, 0s)), 16.777216, 1e-6);
  EXPECT_TRUE(source_healthy(f.source, 16s));
  EXPECT_FALSE(source_healthy(f.source, 17s));
  // Progress restarts the stall clock: at 17 s only 7 s have passed since 10 s, well under 16.78
  // s, although the request itself has been out for 17 s.
  f.source.last_progress_at = 10s;
  EXPECT_TRUE(source_healthy(f.source, 17s));
  // A standing failure is enough by itself. At 11 s the last progress is only 1 s old, so no stall
  // is involved.
  f.source.failures = 1;
  EXPECT_FALSE(source_healthy(f.source, 11s));
}

TEST(ChunkLedgerOpen, IdsStartAtOneAndUntrackedSendsTakeTheNext) {
  LedgerFixture f;
  EXPECT_EQ(f.open({f.a}, whole_chunk(0)), 1u);
  EXPECT_EQ(f.ledger.ledger_mark_sent(0, f.b, kCid, 3 * kChunk, kChunk, f.now()), 2u);
  // Marking a known id as sent opens nothing: the entry keeps its id and its background lane, and
  // the cid's count stays at 2. Only id 0 on the line before created an entry, in kLaneOther.
  EXPECT_EQ(f.ledger.ledger_mark_sent(1, f.a, kCid, 0, kChunk, f.now()), 1u);
  EXPECT_EQ(f.ledger.ledger_count_in_flight(kLaneOther), 1u);
  EXPECT_EQ(f.ledger.ledger_count_in_flight(kLaneBackground), 1u);
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 2u);
  // An id the ledger never gave is answered as it came, and nothing is opened.
  EXPECT_EQ(f.ledger.ledger_mark_sent(77, f.a, kCid, 0, kChunk, f.now()), 77u);
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 2u);
}

TEST(ChunkLedgerOpen, RefusalWithoutCandidatesIsVerdict6) {
  LedgerFixture f;
  for (const auto& candidates : {std::vector<p2p::PeerId>{}, std::vector<p2p::PeerId>{f.a, f.a}}) {
    if (!candidates.empty()) f.open({f.a}, whole_chunk(0));
    // Empty, or every candidate already asked for this chunk.
    auto outcome = f.ledger.ledger_open_request(candidates, whole_chunk(0), f.now());
    ASSERT_TRUE(std::holds_alternative<Refused>(outcome));
    EXPECT_FALSE(std::get<Refused>(outcome).healthy_refusal);
    // The refusal carries the verdict Admitted because no source turned the request down; there
    // was none left to ask. A caller has to look at which alternative the outcome holds, not at
    // the verdict alone.
    EXPECT_EQ(std::get<Refused>(outcome).verdict, AdmissionVerdict::Admitted);
  }
}

TEST(ChunkLedgerOpen, PicksTheEarliestEstimateAndReportsTheFirstRefusal) {
  LedgerFixture f;
  f.open({f.a}, whole_chunk(0));  // a now has a chunk ahead, b is idle
  auto second = f.ledger.ledger_open_request({f.a, f.b}, whole_chunk(1), f.now());
  ASSERT_TRUE(std::holds_alternative<Opened>(second));
  // The order of the candidates does not decide: a comes first but would need 35.6 s by the
  // timeout rule with a chunk ahead, against 18.8 s for the idle b.
  EXPECT_EQ(std::get<Opened>(second).source, f.b);
  f.open({f.a}, whole_chunk(2));
  f.open({f.b}, whole_chunk(3));
  // Chunks 0 and 2 are open at a, 1 and 3 at b, so both windows of 2 are full.
  auto full = f.ledger.ledger_open_request({f.a, f.b}, whole_chunk(4), f.now());
  ASSERT_TRUE(std::holds_alternative<Refused>(full));
  EXPECT_EQ(std::get<Refused>(full).verdict, AdmissionVerdict::WindowFull);
  EXPECT_TRUE(std::get<Refused>(full).healthy_refusal);
}

TEST(ChunkLedgerOpen, NewUrgentRequestDemotesThePreviousAndClearsItsStandby) {
  LedgerFixture f;
  f.open({f.a, f.b}, whole_chunk(0, kUrgencyNow, kLaneExpress));
  // b stands by for a's urgent request: it holds back an ordinary request, a still serves it.
  auto held = f.ledger.ledger_open_request({f.b}, whole_chunk(5), f.now());
  ASSERT_TRUE(std::holds_alternative<Refused>(held));
  EXPECT_EQ(std::get<Refused>(held).verdict, AdmissionVerdict::HeldForUrgent);
  // This urgent request belongs to another cid, so it does not demote the one a is serving and has
  // to wait. The same chunk for the first cid is accepted below.
  auto busy = f.ledger.ledger_open_request({f.a}, whole_chunk(1, kUrgencyNow, kLaneExpress, kOtherCid), f.now());
  ASSERT_TRUE(std::holds_alternative<Refused>(busy));
  EXPECT_EQ(std::get<Refused>(busy).verdict, AdmissionVerdict::BusyUrgent);

  // The cid's next urgent request demotes the first to urgency 1: a may take it, b is free.
  EXPECT_NE(f.open({f.a}, whole_chunk(1, kUrgencyNow, kLaneExpress)), 0u);
  // The same request was refused with HeldForUrgent at the start. It passes now because the
  // demotion also ended b's standby; the newer urgent request named only a as a candidate and put
  // nobody else on hold.
  EXPECT_NE(f.open({f.b}, whole_chunk(5)), 0u);
}

TEST(ChunkLedgerOpen, OneHedgePerUrgentRequest) {
  LedgerFixture f;
  f.open({f.a, f.b, f.c}, whole_chunk(0, kUrgencyNow, kLaneExpress));
  auto hedge = whole_chunk(0, 1, kLaneExpress);
  hedge.hedge = true;
  // b is on standby for this very request, and standby does not hold back its hedge.
  EXPECT_NE(f.open({f.b}, hedge), 0u);
  // The one hedge allowed is open: a second counts as an ordinary request, held by c's standby.
  auto second = f.ledger.ledger_open_request({f.c}, hedge, f.now());
  ASSERT_TRUE(std::holds_alternative<Refused>(second));
  EXPECT_EQ(std::get<Refused>(second).verdict, AdmissionVerdict::HeldForUrgent);
}

TEST(ChunkLedgerTake, WholeChunkFallsBackToAWholeChunkNoteOfTheSameOffset) {
  struct Case {
    const char* name;
    bool note_partial;
    std::uint64_t take_offset;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"whole-chunk note under another length", false, 2 * kChunk, true},
      {"a partial note never stands for the chunk", true, 2 * kChunk, false},
      {"an unaligned offset never falls back", false, 2 * kChunk + 1, false},
  };
  for (const auto& c : cases) {
    LedgerFixture f;
    // The note always lies at the offset that is asked for, aligned or one byte past it. Only the
    // length differs, 1000 against kChunk, so the first take below can succeed only by the
    // fallback.
    ChunkRequestSpec spec{kCid, 2, c.take_offset == 2 * kChunk ? 2 * kChunk : 2 * kChunk + 1, 1000,
                          kLaneBackground, kUrgencyBackground, c.note_partial, false};
    const auto id = f.open_sent({f.a}, spec);
    f.advance(60s);  // late, so that a match answers its overdue time
    ASSERT_TRUE(f.ledger.ledger_on_reply(id, 1000, f.now(), true));
    // A take uses the note up. Where the fallback matched, the exact key that follows finds
    // nothing, hence the negated expectation there; where it did not, the note is still waiting
    // for its exact key.
    EXPECT_EQ(f.ledger.ledger_take_request(kCid, c.take_offset, kChunk).has_value(), c.matched) << c.name;
    // The exact key always matches, once.
    EXPECT_EQ(f.ledger.ledger_take_request(kCid, spec.offset, 1000).has_value(), !c.matched) << c.name;
    EXPECT_FALSE(f.ledger.ledger_take_request(kCid, spec.offset, 1000).has_value()) << c.name;
  }
}

TEST(ChunkLedgerCounts, PerLaneAndPerCid) {
  LedgerFixture f;
  f.open({f.a}, whole_chunk(0, 1, kLaneExpress));
  f.open({f.b}, whole_chunk(1, 1, kLaneExpress, kOtherCid));
  f.open({f.c}, whole_chunk(2));
  EXPECT_EQ(f.ledger.ledger_count_in_flight(kLaneExpress), 2u);
  EXPECT_EQ(f.ledger.ledger_count_in_flight(kLaneExpress, kOtherCid), 1u);
  // The cid given as second argument is left out of the count, not selected: the one background
  // request belongs to kCid, so the answer is 0. Likewise the express count above is 1 because
  // kOtherCid's request is skipped.
  EXPECT_EQ(f.ledger.ledger_count_in_flight(kLaneBackground, kCid), 0u);
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 2u);
  EXPECT_EQ(f.ledger.ledger_requests_for_cid("unknown"), 0u);
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
