// The expiry sweep: requests past their due time are marked once, and each source's window is
// halved once per loss episode.
#include <gtest/gtest.h>

#include "app/downloads/ledger/expiry_sweep.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

TEST(ExpireSourceRequests, OneHalvingPerLossEpisode) {
  struct Case {
    const char* name;
    std::uint32_t window;
    std::vector<Duration> starts;  // each a 1-byte request: due 5 s after its start
    Duration now;
    std::uint32_t window_after;
    std::vector<WindowChange> changes;
  };
  using W = WindowChange;
  // A cut is dated at the deadline that caused it, not at the time of the sweep. With starts 0, 1
  // and 2 s, the first deadline at 5 s halves 10 to 5; the others started before 5 s and belong to
  // the same loss. With starts 0 and 5 s swept at 10 s, the second request started at the cut, not
  // before it, so it is a new loss: 10 to 5, then 5 to 2, rounded down.
  const std::vector<Case> cases = {
      {"nothing due", 4, {0s}, 4999ms, 4, {}},
      {"due exactly now", 4, {0s}, 5s, 2, {W::Expiry}},
      {"three started before the first deadline: one loss", 10, {0s, 1s, 2s}, 7s, 5, {W::Expiry, W::Unchanged, W::Unchanged}},
      {"one started after the cut: a second loss", 10, {0s, 5s}, 10s, 2, {W::Expiry, W::Expiry}},
      {"window 1 stays 1 without a reason", 1, {0s}, 5s, 1, {W::Unchanged}},
      {"window 0 becomes 1", 0, {0s}, 5s, 1, {W::Expiry}},
  };
  for (const auto& c : cases) {
    SourceFixture f;
    f.source.window = c.window;
    // A non-zero mark to see the reset: any expiry puts the count back to 0, even where the window
    // stays at 1, and a sweep that finds nothing due leaves it at 77.
    f.source.acked_bytes = 77;
    for (auto start : c.starts) f.add(1, start, start);
    const auto expired = expire_source_requests(f.source, c.now);
    std::vector<WindowChange> changes;
    for (const auto& e : expired) changes.push_back(e.change);
    EXPECT_EQ(changes, c.changes) << c.name;
    EXPECT_EQ(f.source.window, c.window_after) << c.name;
    EXPECT_EQ(f.source.acked_bytes, c.changes.empty() ? 77u : 0u) << c.name;
    // Marked entries are never expired again.
    EXPECT_TRUE(expire_source_requests(f.source, c.now).empty()) << c.name;
  }
}

TEST(ExpireSourceRequests, InDueTimeThenIdOrder) {
  SourceFixture f;
  f.add(1, 3s, 3s);         // id 1, due 8 s
  f.add(1, 0s, 0s);         // id 2, due 5 s
  f.add(1, 0s, 0s);         // id 3, due 5 s
  // At 8 s all three are due, the last one exactly now. The result follows the due time, so id 1
  // comes last although it was added first; ids 2 and 3 share a due time and go by id.
  const auto expired = expire_source_requests(f.source, 8s);
  ASSERT_EQ(expired.size(), 3u);
  EXPECT_EQ(expired[0].request_id, 2u);
  EXPECT_EQ(expired[1].request_id, 3u);
  EXPECT_EQ(expired[2].request_id, 1u);
}

TEST(ChunkLedgerExpiry, NotesOpenRequestsAndLogsEachWindowCut) {
  LedgerFixture f;
  const auto first = f.open_sent({f.a}, whole_chunk(0));
  f.open_sent({f.a}, whole_chunk(1, 1, kLaneExpress));
  // One whole chunk gets about 18.78 s, so the sweep finds nothing at 18 s and the first request
  // at 19 s. The second was sent at the same moment but has a longer timeout and is not yet due at
  // 19 s.
  f.advance(18s);
  EXPECT_TRUE(f.ledger.ledger_take_expired(f.now()).empty());
  f.advance(1s);
  LogCapture log;
  const auto notes = f.ledger.ledger_take_expired(f.now());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].chunk_index, 0u);
  EXPECT_EQ(notes[0].source, f.a);
  EXPECT_NEAR(in_seconds(notes[0].timeout), 18.777216, 1e-6);
  const std::string peer = f.a.to_base58();
  // A new source starts with a window of 2, so its first loss brings it to 1.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info|[FUENTE] " + peer.substr(peer.size() - 8) +
                                                   ": ventana 2 → 1 (caducidad)"}));
  // Still in flight: the late reply ends it, counted as late but not as a second loss.
  LogCapture after;
  // A swept request stays open until its reply or failure, so its id is still known here.
  auto outcome = f.ledger.ledger_on_reply(first, kChunk, f.now(), false);
  ASSERT_TRUE(outcome && outcome->overdue);
  EXPECT_TRUE(after.lines().empty());
  // Now 36 s after both were sent, which is past the second request's own due time. It comes
  // alone: the first was reported once and has ended.
  f.advance(17s);
  const auto second = f.ledger.ledger_take_expired(f.now());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].lane, kLaneExpress);
}

TEST(ChunkLedgerExpiry, ARequestThatEndsBeforeItsNoteIsTakenLeavesTheLanesAndTheReport) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "a late failure" : "a late reply");
    LedgerFixture f;
    const auto late = f.open_sent({f.a}, whole_chunk(0, 2, kLaneExpress));
    f.advance(19s);
    // Collecting marks the request as overdue and leaves its note waiting for
    // `ledger_take_expired`. The request then ends in between, and either ending has to withdraw
    // the waiting note, or the lane would ask again for a chunk that is already settled.
    f.ledger.ledger_collect_expired(f.now());
    if (failed) {
      f.ledger.ledger_on_failure(late, f.now());
    } else {
      ASSERT_TRUE(f.ledger.ledger_on_reply(late, kChunk, f.now(), true));
    }
    EXPECT_TRUE(f.ledger.ledger_take_expired(f.now()).empty()) << "its bytes came: nothing to ask again";
    // The source report keeps its own view of overdue requests, so it is checked apart from the
    // notes.
    EXPECT_TRUE(f.ledger.ledger_source_report(f.now()).still_on_wire.empty()) << "no longer on the wire";
  }
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
