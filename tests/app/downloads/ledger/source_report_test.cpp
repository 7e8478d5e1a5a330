// The periodic source report: its sweeps, its rows and the exact text of every report line.
#include <gtest/gtest.h>

#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/sweep/download_sweep.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

// Checks that asking for a report also does the upkeep of the ledger: it books expiries, marks
// silent sources, drops what is too old and starts the period's counters again. A second report
// therefore differs from the first even at the same instant, and several tests ask for one early
// just to get that effect out of the way. Ages are set by moving the fixture clock between calls.
// The last tests check the order of the log lines in one sweep and the line formats on hand-made
// values.
std::string short_of(const p2p::PeerId& peer) {
  const auto text = peer.to_base58();
  return text.substr(text.size() - 8);
}

TEST(SourceReport, RowOfAnUnmeasuredSourceWithOneExpressChunk) {
  LedgerFixture f;
  f.open_sent({f.a}, whole_chunk(0, 1, kLaneExpress));
  const auto report = f.ledger.ledger_source_report(f.now());
  // With no measurement the rate is a dash and the window cap is the full 8. The rate used for
  // planning is still shown: 250,000 B/s × 8 = 2.0 Mbit/s.
  EXPECT_EQ(report.rows, (std::vector<std::string>{
                             "[FUENTE] " + short_of(f.a) +
                             ": caudal — Mbit/s · ventana 2/8 · en el cable 1 (2.1 MB; exprés 1, fondo 0, otro 0) · "
                             "caducados 0 · tardíos 0 · normal · esperas 2.0 Mbit/s"}));
  EXPECT_TRUE(report.orphans.empty());
  EXPECT_TRUE(report.still_on_wire.empty());
  EXPECT_TRUE(report.mute.empty());
  EXPECT_TRUE(report.dropped_late.empty());
}

TEST(SourceReport, CountsBelongToThePeriodAndIdleSourcesGetNoRow) {
  LedgerFixture f;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < 3; ++i) ids.push_back(f.ledger.ledger_mark_sent(0, f.a, kCid, i * kChunk, kChunk, f.now()));
  f.advance(60s);
  for (auto id : ids) f.ledger.ledger_on_reply(id, kChunk, f.now(), false);
  auto report = f.ledger.ledger_source_report(f.now());
  ASSERT_EQ(report.rows.size(), 1u);
  EXPECT_NE(report.rows[0].find(" · ventana 1/"), std::string::npos) << report.rows[0];
  // The deadlines were 18.8, 35.6 and 52.3 s and no sweep ran before the replies at 60 s, so each
  // reply books both an expiry and a late arrival. The window still went down only once, from 2 to
  // 1.
  EXPECT_NE(report.rows[0].find(" · caducados 3 · tardíos 3 · normal · "), std::string::npos) << report.rows[0];
  // Only the leading zero is checked. A chunk in 60 s is 34,953 B/s, and even credited for three
  // sharing requests it stays at 0.84 Mbit/s.
  EXPECT_NE(report.rows[0].find("caudal 0."), std::string::npos) << report.rows[0];  // measured now
  // Nothing opened or ended since: no row, and the counters started again.
  EXPECT_TRUE(f.ledger.ledger_source_report(f.now()).rows.empty());
  f.ledger.ledger_mark_sent(0, f.a, kCid, 9 * kChunk, kChunk, f.now());
  report = f.ledger.ledger_source_report(f.now());
  ASSERT_EQ(report.rows.size(), 1u);
  EXPECT_NE(report.rows[0].find(" · caducados 0 · tardíos 0 · "), std::string::npos) << report.rows[0];
}

TEST(SourceReport, ExpiryAndMuteSweepsGiveTheirLines) {
  LedgerFixture f;
  f.open_sent({f.a}, whole_chunk(0));
  // 19 s is just past both limits for a lone chunk at an unmeasured source: the timeout of 18.8 s
  // and the 16.8 s it may go without progress. One report thus yields an expiry line and a mute
  // line.
  f.advance(19s);
  const auto report = f.ledger.ledger_source_report(f.now());
  ASSERT_EQ(report.still_on_wire.size(), 1u);
  EXPECT_EQ(report.still_on_wire[0], "[MEDIA-SWARM] Chunk 0 TIMEOUT (18.8 s, carril fondo) from " + f.a.to_base58() +
                                         " para aaaaaaaaaaaaaaaa: 0 trozo(s) y 0.0 MB delante a 2.0 Mbit/s — sigue en "
                                         "el cable");
  EXPECT_EQ(report.mute, (std::vector<std::string>{"[FUENTE] " + short_of(f.a) +
                                                   " muda: 19.0 s sin trozos con 1 en el cable (2.1 MB) — ventana 1"}));
  ASSERT_EQ(report.rows.size(), 1u);
  // An expiry is not a late reply: the request is still open and unanswered, so only the first
  // counter moves.
  EXPECT_NE(report.rows[0].find(" · caducados 1 · tardíos 0 · muda · "), std::string::npos) << report.rows[0];
}

TEST(SourceReport, OrphansLeaveAfter75SecondsWithoutAccounting) {
  struct Case {
    const char* name;
    bool sent;
    Duration age;
    bool orphan;
  };
  const std::vector<Case> cases = {{"sent 74 s ago", true, 74s, false},
                                   {"sent 75 s ago", true, 75s, true},
                                   {"opened 75 s ago, never sent", false, 75s, true}};
  for (const auto& c : cases) {
    LedgerFixture f;
    if (c.sent) {
      f.open_sent({f.a}, whole_chunk(6));
    } else {
      f.open({f.a}, whole_chunk(6));
    }
    f.advance(c.age - 1s);
    // The request's deadline of 18.8 s has long passed, so this report books the expiry and resets
    // the counters. Without it the expiry would fall into the report below and hide whether
    // dropping the orphan counts anything itself.
    f.ledger.ledger_source_report(f.now());  // the expiry of the request happens here
    f.advance(1s);
    const auto report = f.ledger.ledger_source_report(f.now());
    const std::vector<std::string> orphan_lines = {"[FUENTE] entrada huérfana aaaaaaaaaaaaaaaa#6 de " + short_of(f.a) +
                                                   " sin desenlace en 75 s"};
    EXPECT_EQ(report.orphans, c.orphan ? orphan_lines : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(f.ledger.ledger_requests_for_cid(kCid), c.orphan ? 0u : 1u) << c.name;
    // A source whose only request was just dropped still gets its row, because something ended
    // there in this period.
    ASSERT_EQ(report.rows.size(), 1u) << c.name;
    // The orphan leaves no counter or window change of its own.
    EXPECT_NE(report.rows[0].find(" · caducados 0 · tardíos 0 · "), std::string::npos) << report.rows[0];
    // The dropped request gives back its bytes as well as its place in the count, so it no longer
    // takes up room in the window.
    EXPECT_NE(report.rows[0].find(c.orphan ? "en el cable 0 (0.0 MB" : "en el cable 1 (2.1 MB"), std::string::npos)
        << report.rows[0];
  }
}

TEST(SourceReport, RepliesNotesAndSourcesAgeOut) {
  struct Case {
    const char* name;
    Duration age;
    bool note_kept;
    bool last_reply_kept;
    bool source_kept;
  };
  // Each limit is tested one second before it and exactly on it, and on it the entry is already
  // gone: 120 s for a reply note, 600 s for a cid's last reply, 1800 s for a source. All ages
  // count from the 60 s mark, where both the reply and the failure happen.
  const std::vector<Case> cases = {{"119 s", 119s, true, true, true},
                                   {"120 s", 120s, false, true, true},
                                   {"599 s", 599s, false, true, true},
                                   {"600 s", 600s, false, false, true},
                                   {"1799 s", 1799s, false, false, true},
                                   {"1800 s", 1800s, false, false, false}};
  for (const auto& c : cases) {
    LedgerFixture f;
    const auto id = f.open_sent({f.a}, whole_chunk(0));
    f.advance(60s);  // late: the note carries its overdue time
    f.ledger.ledger_on_reply(id, kChunk, f.now(), true);
    const auto failed = f.open_sent({f.b}, whole_chunk(1));
    f.ledger.ledger_on_failure(failed, f.now());
    f.advance(c.age);
    // Called only for its clean-up; the queries below look at what it left.
    f.ledger.ledger_source_report(f.now());
    EXPECT_EQ(f.ledger.ledger_take_request(kCid, 0, kChunk).has_value(), c.note_kept) << c.name;
    EXPECT_EQ(f.ledger.ledger_last_reply_at(kCid).has_value(), c.last_reply_kept) << c.name;
    // A forgotten source starts afresh: its failure no longer counts against it.
    EXPECT_EQ(f.ledger.ledger_source_healthy(f.b, f.now()), !c.source_kept) << c.name;
  }
}

TEST(SourceReport, LateChunksDroppedByAge) {
  LedgerFixture f;
  // The line's chunk number comes from the offset, 3 × kChunk / kChunk = 3. At exactly 120 s the
  // parked chunk is already dropped.
  f.ledger.ledger_park_late_chunk(LateChunk{kCid, Bytes(10), f.now(), std::nullopt, 3 * kChunk, 10, f.a, 1}, f.now());
  f.advance(120s);
  EXPECT_EQ(f.ledger.ledger_source_report(f.now()).dropped_late,
            (std::vector<std::string>{"[MEDIA-SWARM] aaaaaaaaaaaaaaaa trozo 3 tardío sin uso (caducó en la reserva)"}));
}

TEST(SourceReport, RowsSortedByShortPeerText) {
  LedgerFixture f;
  std::vector<std::string> shorts;
  for (std::uint64_t i = 0; i < 12; ++i) {
    const auto peer = p2p::PeerId::random();
    f.ledger.ledger_mark_sent(0, peer, kCid, i * kChunk, kChunk, f.now());
    shorts.push_back("[FUENTE] " + short_of(peer) + ":");
  }
  // The peers are random, so the expected order is worked out here. The fixed prefix is the same
  // in each entry and the short text is 8 characters long, so sorting these strings sorts by the
  // short text.
  std::sort(shorts.begin(), shorts.end());
  const auto rows = f.ledger.ledger_source_report(f.now()).rows;
  ASSERT_EQ(rows.size(), shorts.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].substr(0, shorts[i].size()), shorts[i]);
}

TEST(SourceReport, SourcesBoundedAt4096IdleOldestFirst) {
  LedgerFixture f;
  const auto first = p2p::PeerId::random();
  // The failure serves as a marker: while the ledger knows this source it reports it as unhealthy,
  // and once forgotten the source counts as healthy again. It also ends the request, which leaves
  // the source idle.
  f.ledger.ledger_on_failure(f.ledger.ledger_mark_sent(0, first, kCid, 0, 1, f.now()), f.now());
  const auto busy = p2p::PeerId::random();
  f.ledger.ledger_mark_sent(0, busy, kCid, kChunk, 1, f.now());
  f.advance(1s);
  // The loop adds 4,094 sources to `first` and `busy`, which makes exactly 4,096, so nothing has
  // to go yet.
  for (std::uint64_t i = 2; i < kLedgerSourcesMax; ++i) {
    const auto id = f.ledger.ledger_mark_sent(0, p2p::PeerId::random(), kCid, i * kChunk, 1, f.now());
    ASSERT_TRUE(f.ledger.ledger_on_reply(id, 1, f.now(), false));  // idle, asked a second after `first`
  }
  EXPECT_FALSE(f.ledger.ledger_source_healthy(first, f.now()));  // still known: 4,096 sources
  // One more: the idle source asked longest ago goes, the busy one stays.
  f.ledger.ledger_mark_sent(0, p2p::PeerId::random(), kOtherCid, 0, 1, f.now());
  EXPECT_TRUE(f.ledger.ledger_source_healthy(first, f.now()));
  // `busy` was last asked at the same instant as `first`, so age cannot tell them apart; its open
  // request is what keeps it.
  EXPECT_TRUE(f.ledger.ledger_source_busy(busy, f.now()));
}

TEST(SourceReport, TheSweepTickWritesWarningsFirst) {
  LedgerFixture f;
  RangeBuffer buffer(f.clock);
  f.ledger.ledger_park_late_chunk(LateChunk{kCid, Bytes(10), f.now(), std::nullopt, 3 * kChunk, 10, f.a, 1}, f.now());
  f.advance(45s);
  // Sent at 45 s so that both limits fall on the same tick: at 120 s the parked chunk is 120 s old
  // and this request 75 s.
  f.open_sent({f.a}, whole_chunk(6));
  f.advance(75s);  // the late chunk is 120 s old, the request 75 s without an answer
  LogCapture log;
  sweep_downloads_once(buffer, f.ledger, f.now());
  const std::vector<std::pair<std::string, std::string>> kinds_by_text{{"huérfana", "orphan"},
                                                                       {"sigue en el cable", "still on the wire"},
                                                                       {" muda: ", "mute"},
                                                                       {"tardío sin uso", "dropped late"},
                                                                       {": caudal ", "row"}};
  std::vector<std::string> kinds;
  for (const auto& line : log.lines()) {
    // Lines that match none of the texts are passed over, so the list below fixes the order of
    // these five kinds only. A row that says `muda` is not taken for a mute line, since the text
    // looked for ends in a colon.
    for (const auto& [text, kind] : kinds_by_text) {
      if (line.find(text) != std::string::npos) kinds.push_back(line.substr(0, line.find('|') + 1) + kind);
    }
  }
  // The first two entries come from the same request: no earlier sweep booked its expiry, so this
  // tick reports it as expired and as an orphan.
  EXPECT_EQ(kinds, (std::vector<std::string>{"warning|orphan", "warning|still on the wire", "info|mute",
                                             "info|dropped late", "info|row"}));
}

TEST(ReportLines, MuteStillOnWireAndLateChunkTexts) {
  const auto peer = p2p::PeerId::random();
  const auto other = p2p::PeerId::random();
  SourceSnapshot snapshot{peer, {}, 12345ms, 2, 4'194'304};
  // With a count of 0 the part about asking another source is left out. Times are cut to one
  // decimal, 12.345 s to 12.3, and 4,194,304 bytes are 4.2 decimal megabytes.
  EXPECT_EQ(format_mute_line(snapshot, 0),
            "[FUENTE] " + short_of(peer) + " muda: 12.3 s sin trozos con 2 en el cable (4.2 MB) — ventana 1");
  EXPECT_EQ(format_mute_line(snapshot, 3), "[FUENTE] " + short_of(peer) +
                                               " muda: 12.3 s sin trozos con 2 en el cable (4.2 MB) — ventana 1; se "
                                               "pide también a otra fuente: 3 trozo(s)");
  // 35.554432 s is the timeout of a chunk behind another at 250,000 B/s, but the rate printed is
  // the note's own: 1,000,000 × 8 = 8.0 Mbit/s. The note is not partial, so no piece size appears
  // after the cid.
  ExpiryNote note{kCid, 35554432us, peer, 1, kChunk, kChunk, 1, kChunk, 1'000'000.0, false, kLaneBackground, 4};
  EXPECT_EQ(format_still_on_wire_line(note, other),
            "[MEDIA-SWARM] Chunk 1 TIMEOUT (35.6 s, carril fondo) from " + peer.to_base58() +
                " para aaaaaaaaaaaaaaaa: 1 trozo(s) y 2.1 MB delante a 8.0 Mbit/s — sigue en el cable; se pide también "
                "a " +
                short_of(other));
  EXPECT_EQ(format_chunk_log_line(kCid, 5, peer, 3270ms, kLaneExpress),
            "[MEDIA-SWARM] aaaaaaaaaaaaaaaa trozo 5 tardío aprovechado de " + short_of(peer) +
                " (+3.3 s tras su plazo, exprés)");
  // Without an overdue time the chunk is described as within its deadline instead of with a delay.
  // The lane 2 is printed as `otro`.
  EXPECT_EQ(format_chunk_log_line(kCid, 5, peer, std::nullopt, 2),
            "[MEDIA-SWARM] aaaaaaaaaaaaaaaa trozo 5 tardío aprovechado de " + short_of(peer) +
                " (dentro de su plazo, otro)");
  // The fields not named here are zero, which gives the empty wire and the zero counters in the
  // text. The measured rate and the planning rate are printed separately: 1,234,567 × 8 is 9.9
  // Mbit/s and 250,000 × 8 is 2.0.
  const SourceRow row{.measured = true,
                      .rate = 1'234'567.0,
                      .source = peer,
                      .planning_rate = 250'000.0,
                      .window = 3,
                      .cap = 4,
                      .mute = true};
  EXPECT_EQ(format_source_row_line(row), "[FUENTE] " + short_of(peer) +
                                             ": caudal 9.9 Mbit/s · ventana 3/4 · en el cable 0 (0.0 MB; exprés 0, "
                                             "fondo 0, otro 0) · caducados 0 · tardíos 0 · muda · esperas 2.0 Mbit/s");
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
