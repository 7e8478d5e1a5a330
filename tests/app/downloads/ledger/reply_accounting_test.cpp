// What a reply or a failure does to its source: throughput samples, the congestion window (slow
// start, growth, one halving per loss episode), failures and their counting, and the lines.
#include <gtest/gtest.h>

#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/ledger/source_accounting.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

// Drives single sources and a whole ledger through replies and failures and checks the state each
// one leaves. The source tests set fields by hand, open requests with `add` and pass the time of
// the ending as an argument, while the ledger tests move a fixture clock with `advance` and also
// read the captured log. Ids run from 1 in opening order, and a request can end only once: a
// second ending of the same id finds nothing.
TEST(SourceOnReply, FirstTimelySampleMeasuresWithoutGrowingPastTheCap) {
  SourceFixture f;
  f.add(kChunk, 0s, 0s);
  auto a = source_on_reply(f.source, 1, kChunk, 2s);
  ASSERT_TRUE(a);
  EXPECT_TRUE(f.source.measured);
  EXPECT_DOUBLE_EQ(f.source.rate, 1'048'576.0);
  // The cap is floor(2 s × 1,048,576 / 2 MiB) = 1: window 2 stays, no line.
  EXPECT_EQ(a->change, WindowChange::Unchanged);
  EXPECT_EQ(f.source.window, 2u);
  EXPECT_EQ(f.source.acked_bytes, kChunk);
  EXPECT_FALSE(a->overdue);
}

TEST(SourceOnReply, WindowCapFollowsTheEstimate) {
  // The cap is two seconds of the estimate in whole chunks, held between 1 and 8: 5,000,000 × 2 /
  // 2,097,152 = 4.77 gives 4, 10,000,000 gives 9.54 and so 8, and 1 B/s gives 0 and so 1.
  const std::vector<std::pair<double, std::uint32_t>> caps = {{5'000'000.0, 4}, {10'000'000.0, 8}, {1.0, 1}};
  for (const auto& [rate, cap] : caps) {
    SourceFixture f;
    f.source.measured = true;
    f.source.rate = rate;
    EXPECT_EQ(throughput_window(f.source), cap) << rate;
  }
}

TEST(SourceOnReply, SampleCountsTheRequestsThatSharedTheSource) {
  SourceFixture f;
  f.add(kChunk, 0s, 6s);
  // The load rose from 10 to 22 request-seconds in the 4 s since the sending at 6 s, so on average
  // 3 requests shared the source: 2,097,152 × 3 / 4. Timing from the opening at 0 s would count
  // the wait before sending as transfer.
  f.source.in_flight[1].load_at_start = 10.0;
  f.source.wire_load = 22.0;
  f.source.start_mark = 10s;
  ASSERT_TRUE(source_on_reply(f.source, 1, kChunk, 10s));
  EXPECT_DOUBLE_EQ(f.source.rate, 1'572'864.0);  // concurrency 3 over 4 s

  SourceFixture g;
  g.source.measured = true;
  g.source.rate = 1'000'000.0;
  // Without a sending time the clock runs from the opening, a sample of 2,000,000 B/s, of which
  // three tenths enter the estimate: 0.7 × 1,000,000 + 0.3 × 2,000,000.
  g.add(kChunk, 0s);  // never sent: concurrency 1
  ASSERT_TRUE(source_on_reply(g.source, 1, 2'000'000, 1s));
  EXPECT_DOUBLE_EQ(g.source.rate, 1'300'000.0);
}

TEST(SourceOnReply, GrowsOneChunkPerWindowOfBytesOutOfSlowStart) {
  SourceFixture f;
  f.source.slow_start = false;
  f.source.window = 4;
  f.source.measured = true;
  f.source.rate = 6'000'000.0;  // cap 5
  std::vector<WindowChange> changes;
  for (int i = 0; i < 4; ++i) {
    f.add(kChunk, Duration(i * 1s), Duration(i * 1s));
    auto a = source_on_reply(f.source, f.next_id - 1, kChunk, Duration(i * 1s) + 500ms);
    ASSERT_TRUE(a);
    changes.push_back(a->change);
    // Each 2 MiB in 0.5 s is a sample of 4,194,304 B/s. Left alone, the estimate would sink to
    // 5,458,291 and then 5,079,095, a cap of 4, and the window could not grow to 5 once four
    // chunks, a full window, are acknowledged.
    f.source.rate = 6'000'000.0;  // keep the cap where the case wants it
  }
  EXPECT_EQ(changes, (std::vector<WindowChange>{WindowChange::Unchanged, WindowChange::Unchanged,
                                                WindowChange::Unchanged, WindowChange::Grow}));
  EXPECT_EQ(f.source.window, 5u);
  EXPECT_EQ(f.source.acked_bytes, 0u);
  EXPECT_EQ(format_window_change_line(p2p::PeerId::random(), 4, 5, WindowChange::Grow).substr(17),
            ": ventana 4 → 5 (sube)");
}

TEST(SourceOnReply, SlowStartGrowsOnEveryTimelySample) {
  SourceFixture f;
  f.source.measured = true;
  f.source.rate = 10'000'000.0;
  f.add(kChunk, 0s, 0s);
  auto a = source_on_reply(f.source, 1, kChunk, 100ms);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->change, WindowChange::SlowStart);
  EXPECT_EQ(f.source.window, 3u);
}

TEST(SourceOnReply, SmallOrEmptyRepliesAreProgressOnly) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::uint32_t failures_after;
  };
  // Even 400 KiB in time is too little for a throughput sample, but it clears the failures. An
  // empty reply leaves them standing and still moves the time of last progress.
  for (const auto& c : {Case{"400 KiB in time", 409'600, 0}, Case{"no data", 0, 2}}) {
    SourceFixture f;
    f.source.failures = 2;
    f.source.last_failure_at = 0s;
    f.add(kChunk, 0s, 0s);
    auto a = source_on_reply(f.source, 1, c.bytes, 1s);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(f.source.failures, c.failures_after) << c.name;
    EXPECT_EQ(f.source.last_progress_at, std::optional<Duration>(1s)) << c.name;
    EXPECT_FALSE(f.source.measured) << c.name;
    EXPECT_EQ(f.source.window, 2u) << c.name;
  }
}

TEST(SourceOnReply, LateReplyCountedByTheSweepDoesNotShrinkAgain) {
  SourceFixture f;
  f.add(kChunk, 0s, 0s);
  // The flag marks an expiry that is already booked, so the reply is overdue without being newly
  // late. Booking it again would take the window from 2 to 1 for the same loss.
  f.source.in_flight[1].expired = true;
  auto a = source_on_reply(f.source, 1, kChunk, 60s);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->overdue);
  EXPECT_FALSE(a->late);
  EXPECT_EQ(a->change, WindowChange::Unchanged);
  EXPECT_EQ(f.source.window, 2u);
}

TEST(SourceOnReply, ReplyEndsMuteness) {
  SourceFixture f;
  f.add(kChunk, 0s, 0s);
  f.source.mute_since = 2s;
  auto a = source_on_reply(f.source, 1, 0, 14340ms);
  ASSERT_TRUE(a && a->silent_for);
  EXPECT_FALSE(f.source.mute_since);
  EXPECT_EQ(format_back_from_mute_line(p2p::PeerId::random(), *a->silent_for).substr(17), " vuelve tras 12.3 s muda");
}

TEST(SourceOnFailure, HalvesOncePerEpisodeAndCountsOncePerSecond) {
  SourceFixture f;
  f.source.window = 1;
  f.add(kChunk, 0s, 0s);
  f.add(kChunk, 0s, 0s);
  f.add(kChunk, 0s, 0s);
  auto first = source_on_failure(f.source, 1, 1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->change, WindowChange::Unchanged);  // window 1 stays 1, no line
  EXPECT_EQ(f.source.failures, 1u);
  ASSERT_TRUE(source_on_failure(f.source, 2, 1400ms));
  EXPECT_EQ(f.source.failures, 1u);  // 0.4 s later: the same failure
  ASSERT_TRUE(source_on_failure(f.source, 3, 2400ms));
  EXPECT_EQ(f.source.failures, 2u);
  EXPECT_FALSE(source_on_failure(f.source, 3, 3s));

  SourceFixture g;
  // What makes a loss new is when the request was sent, not when it failed: request 2 fails at 2
  // s, after the shrink at 1 s, but was on the wire since 0 s.
  g.source.window = 8;
  g.add(kChunk, 0s, 0s);
  g.add(kChunk, 0s, 0s);
  EXPECT_EQ(source_on_failure(g.source, 1, 1s)->change, WindowChange::Failure);
  EXPECT_EQ(g.source.window, 4u);
  // Started before the shrink: the same loss.
  EXPECT_EQ(source_on_failure(g.source, 2, 2s)->change, WindowChange::Unchanged);
  EXPECT_EQ(g.source.window, 4u);
  // Started after it: a new loss.
  g.add(kChunk, 3s, 3s);
  EXPECT_EQ(source_on_failure(g.source, 3, 4s)->change, WindowChange::Failure);
  EXPECT_EQ(g.source.window, 2u);
}

TEST(WireLoad, GrowsOneRequestSecondPerSecondInTime) {
  SourceFixture f;
  f.add(1, 0s, 0s);        // due at 5 s
  f.add(kChunk, 0s, 0s);   // due at 18.8 s
  EXPECT_DOUBLE_EQ(advance_wire_load(f.source, 4s), 8.0);
  // The load is cumulative: this call adds 7 to the earlier 8, 2 × 1 s up to the first due time
  // and 1 × 5 s after it. An overdue request stops adding load although it is still open.
  EXPECT_DOUBLE_EQ(advance_wire_load(f.source, 10s), 15.0);  // 2 × 5 s, then 1 × 5 s
}

TEST(ChunkLedgerReply, ThreeLateRepliesHalveOnceWithThreeWarnings) {
  LedgerFixture f;
  std::vector<std::uint64_t> ids;
  // Id 0 makes the ledger open a request of its own, in the lane printed as `otro`. Each one waits
  // behind those before it, so they are due at 18.8, 35.6 and 52.3 s, all past by 120 s.
  for (std::uint64_t i = 0; i < 3; ++i) ids.push_back(f.ledger.ledger_mark_sent(0, f.a, kCid, i * kChunk, kChunk, f.now()));
  f.advance(120s);
  LogCapture log;
  for (auto id : ids) {
    auto outcome = f.ledger.ledger_on_reply(id, kChunk, f.now(), false);
    ASSERT_TRUE(outcome && outcome->overdue);
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string peer = f.a.to_base58();
  EXPECT_EQ(lines[0], "info|[FUENTE] " + peer.substr(peer.size() - 8) + ": ventana 2 → 1 (caducidad)");
  EXPECT_EQ(lines[1], "warning|[MEDIA-SWARM] Chunk 0 TIMEOUT (18.8 s, carril otro) from " + peer +
                          " para aaaaaaaaaaaaaaaa: 0 trozo(s) y 0.0 MB delante a 2.0 Mbit/s — llegó pasado su plazo");
  // Chunks 0 and 1 are already answered when this line is written, so its figures are those fixed
  // at the opening of chunk 2: 2 × (1 + 3 × 2,097,152 / 250,000) = 52.3 s.
  EXPECT_EQ(lines[3].rfind("warning|[MEDIA-SWARM] Chunk 2 TIMEOUT (52.3 s, carril otro)", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find(": 2 trozo(s) y 4.2 MB delante a 2.0 Mbit/s"), std::string::npos) << lines[3];
}

TEST(ChunkLedgerReply, UnknownOrEndedRequestChangesNothing) {
  LedgerFixture f;
  const auto id = f.open_sent({f.a}, whole_chunk(0));
  EXPECT_FALSE(f.ledger.ledger_on_reply(99, kChunk, f.now(), true));
  f.ledger.ledger_on_failure(99, f.now());
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 1u);
  f.advance(1s);
  auto outcome = f.ledger.ledger_on_reply(id, kChunk, f.now(), true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->source, f.a);
  EXPECT_EQ(outcome->length, kChunk);
  EXPECT_FALSE(outcome->overdue);
  EXPECT_EQ(outcome->sent_at, std::optional<Instant>(f.now() - 1s));
  EXPECT_FALSE(f.ledger.ledger_on_reply(id, kChunk, f.now(), true));
  EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), 0u);
}

TEST(ChunkLedgerReply, PartialPieceTimeoutLineShowsItsKilobytes) {
  // The units differ within the line: the piece is in units of 1024 bytes (1,000,000 / 1024 =
  // 977), the bytes ahead in decimal megabytes and the rate in bits (250,000 × 8).
  ExpiryNote note{kCid, 5s, p2p::PeerId::random(), 3, 3 * kChunk + 7, 1'000'000, 1, 2'097'152, 250'000.0, true,
                  kLaneExpress, 1};
  const auto line = format_timeout_line(note, "sigue en el cable");
  EXPECT_NE(line.find("(5.0 s, carril exprés)"), std::string::npos) << line;
  EXPECT_NE(line.find("para aaaaaaaaaaaaaaaa (pieza de 977 KB): 1 trozo(s) y 2.1 MB delante a 2.0 Mbit/s — sigue en el cable"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
