// The ledger's answers to the lanes and the media server: waits, chunks in flight and their
// holders, source health and business, urgent requests and their pieces, the player's sources,
// the mute sweep and a download's status.
#include <gtest/gtest.h>

#include "app/downloads/ledger/player_sources.hpp"
#include "app/downloads/seeking/head_start.hpp"
#include "app/downloads/seeking/seek_router.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

TEST(ChunkLedgerQueries, WaitCountsFromTheEarliestSendOrTheLastReply) {
  LedgerFixture f;
  const auto first = f.open({f.a}, whole_chunk(0));
  const auto second = f.open({f.b}, whole_chunk(1));
  EXPECT_FALSE(f.ledger.ledger_wait_since(kCid, f.now()));  // nothing sent yet
  f.ledger.ledger_mark_sent(first, f.a, kCid, 0, kChunk, f.now());
  f.advance(4s);
  // The second request was never marked as sent, yet its reply is accepted and counts as the
  // content id's last reply.
  ASSERT_TRUE(f.ledger.ledger_on_reply(second, kChunk, f.now(), false));
  f.advance(3s);
  // At 7 s the first request has been out for 7 s, but the last reply came at 4 s. The wait starts
  // at the later of the two, which gives 3 s.
  EXPECT_EQ(f.ledger.ledger_wait_since(kCid, f.now()), std::optional<Duration>(3s));
  EXPECT_EQ(f.ledger.ledger_last_reply_at(kCid), std::optional<Instant>(f.now() - 3s));
  EXPECT_FALSE(f.ledger.ledger_last_reply_at(kOtherCid));
}

TEST(ChunkLedgerQueries, ReplyNotesCountAsInFlightForFourWholeSeconds) {
  struct Case {
    Duration age;
    bool recent;
  };
  // The age is cut to whole seconds before it is compared: 4.9 s counts as 4 and is still recent,
  // 5 s is not.
  for (const auto& c : {Case{4900ms, true}, Case{5s, false}}) {
    LedgerFixture f;
    const auto answered = f.open_sent({f.a}, whole_chunk(3));
    f.open_sent({f.b}, whole_chunk(1));
    // Chunk 3 now lives on only through its note, while chunk 1 stays an open request and must
    // show at both ages.
    ASSERT_TRUE(f.ledger.ledger_on_reply(answered, kChunk, f.now(), true));
    f.advance(c.age);
    const auto chunks = f.ledger.ledger_chunks_in_flight(kCid, f.now());
    EXPECT_EQ(chunks.contains(3), c.recent);
    EXPECT_TRUE(chunks.contains(1));
    const auto holders = f.ledger.ledger_chunk_holders(kCid, f.now());
    EXPECT_EQ(holders.contains(3), c.recent);
    // A holder is a byte span and its source: chunk 1 runs from `kChunk` up to, but not including,
    // twice that.
    EXPECT_EQ(holders.at(1), (std::vector<ChunkHolder>{{kChunk, 2 * kChunk, f.b}}));
    EXPECT_EQ(f.ledger.ledger_download_status(kCid, f.now(), false).just_arrived.size(), c.recent ? 1u : 0u);
  }
}

TEST(ChunkLedgerQueries, NoteOnlyForLanesStillWaiting) {
  struct Case {
    const char* name;
    std::uint8_t lane;
    bool note_reply;
    bool noted;
  };
  // A note needs both a lane that keeps notes and a requester who still waits. The third case has
  // the requester but not the lane.
  const std::vector<Case> cases = {{"background, waited for", kLaneBackground, true, true},
                                   {"express, nobody waits", kLaneExpress, false, false},
                                   {"other lane", kLaneOther, true, false}};
  for (const auto& c : cases) {
    LedgerFixture f;
    // Id 0 stands for a request that was not opened before. `ledger_mark_sent` then registers it
    // itself, in the other lane, and returns the id it gave it.
    const auto id = c.lane == kLaneOther ? f.ledger.ledger_mark_sent(0, f.a, kCid, 0, kChunk, f.now())
                                         : f.open_sent({f.a}, whole_chunk(0, 1, c.lane));
    ASSERT_TRUE(f.ledger.ledger_on_reply(id, kChunk, f.now(), c.note_reply)) << c.name;
    EXPECT_EQ(f.ledger.ledger_chunks_in_flight(kCid, f.now()).contains(0), c.noted) << c.name;
    // The time of the last reply is kept in every case, with or without a note.
    EXPECT_TRUE(f.ledger.ledger_last_reply_at(kCid)) << c.name;
  }
}

TEST(ChunkLedgerQueries, HealthAndBusiness) {
  LedgerFixture f;
  EXPECT_TRUE(f.ledger.ledger_source_healthy(f.a, f.now()));  // never seen
  EXPECT_FALSE(f.ledger.ledger_source_busy(f.a, f.now()));
  const auto failing = f.open_sent({f.a}, whole_chunk(0));
  // A single failure is enough to make a source unhealthy.
  f.ledger.ledger_on_failure(failing, f.now());
  EXPECT_FALSE(f.ledger.ledger_source_healthy(f.a, f.now()));

  f.open({f.b}, whole_chunk(1));
  EXPECT_FALSE(f.ledger.ledger_source_busy(f.b, f.now()));  // opened, not sent
  // One byte gives the shortest timeout used here, 5 s, which the step below reaches exactly.
  f.ledger.ledger_mark_sent(0, f.c, kCid, 5 * kChunk, 1, f.now());
  EXPECT_TRUE(f.ledger.ledger_source_busy(f.c, f.now()));
  f.advance(5s);  // the 1-byte request reaches its due time; the source is still healthy
  EXPECT_FALSE(f.ledger.ledger_source_busy(f.c, f.now()));
  // Busy follows the clock directly, but health does not: no sweep, failure or late reply has been
  // recorded here, so the passed due time alone changes nothing.
  EXPECT_TRUE(f.ledger.ledger_source_healthy(f.c, f.now()));
}

// A source is within its deadline while any request sent to it is; one overdue request makes
// it no longer busy but leaves it within its deadline for the others.
TEST(ChunkLedgerQueries, ASourceIsWithinItsDeadlineWhileAnySentRequestIs) {
  LedgerFixture f;
  EXPECT_FALSE(f.ledger.ledger_source_within_deadline(f.a, f.now())) << "never asked";
  f.open({f.a}, whole_chunk(1));
  EXPECT_FALSE(f.ledger.ledger_source_within_deadline(f.a, f.now())) << "opened, not sent";
  f.ledger.ledger_mark_sent(0, f.c, kCid, 5 * kChunk, 1, f.now());
  EXPECT_TRUE(f.ledger.ledger_source_within_deadline(f.c, f.now()));
  f.advance(5s);
  EXPECT_FALSE(f.ledger.ledger_source_within_deadline(f.c, f.now())) << "its one request is due";
  // A whole chunk has a longer timeout and was sent just now, so this source has one overdue
  // request and one in time.
  f.ledger.ledger_mark_sent(0, f.c, kCid, 6 * kChunk, kChunk, f.now());
  EXPECT_TRUE(f.ledger.ledger_source_within_deadline(f.c, f.now()));
  // The two questions differ on a mixed source: one request in time is enough to be within the
  // deadline, while one overdue request is enough not to be busy.
  EXPECT_FALSE(f.ledger.ledger_source_busy(f.c, f.now())) << "the overdue one still counts against it";
}

TEST(ChunkLedgerQueries, UrgentRequestInTimeAndItsSources) {
  LedgerFixture f;
  EXPECT_FALSE(f.ledger.ledger_urgent_in_time(kCid, f.now()));
  f.open_sent({f.a}, whole_chunk(4, kUrgencyNow, kLaneExpress));
  // The same chunk from a second source with a lower urgency. It does not make the chunk urgent,
  // but its source is listed with the other.
  f.open_sent({f.b}, whole_chunk(4, 1, kLaneExpress));
  EXPECT_EQ(f.ledger.ledger_urgent_in_time(kCid, f.now()), std::optional<std::uint64_t>(4));
  auto sources = f.ledger.ledger_sources_for_chunk(kCid, 4);
  // Peer ids are random, so both lists are sorted before they are compared.
  std::sort(sources.begin(), sources.end());
  auto expected = std::vector<p2p::PeerId>{f.a, f.b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sources, expected);
  f.advance(19s);  // past its 18.78 s
  EXPECT_FALSE(f.ledger.ledger_urgent_in_time(kCid, f.now()));
}

TEST(ChunkLedgerQueries, AttachPiecesToTheUrgentRequest) {
  using Pieces = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  LedgerFixture f;
  // Pieces can only be attached to this request: the content id's urgent one, named by its id and
  // asked of the same source.
  const auto urgent = f.open_sent({f.a}, whole_chunk(1, kUrgencyNow, kLaneExpress));
  struct Case {
    const char* name;
    std::uint64_t request;
    Pieces pieces;
    PieceAttachError error;
  };
  // The number of pieces is checked before the request, so six pieces fail as too many even with
  // the unknown id 99. The second case ends at 2,097,500, past the chunk's end at 2,097,152. The
  // fourth adds 1 MiB and 2 MiB to the 2 MiB of the urgent request itself, which makes 5 MiB.
  const std::vector<Case> failures = {
      {"six pieces, whatever the request", 99, Pieces(6, {0, 10}), PieceAttachError::TooManyPieces},
      {"a piece across a chunk boundary", urgent, {{2'097'000, 500}}, PieceAttachError::BadPiece},
      {"an empty piece", urgent, {{0, 0}}, PieceAttachError::BadPiece},
      {"over 4 MiB with the request", urgent, {{0, 1'048'576}, {2 * kChunk, kChunk}}, PieceAttachError::TooManyBytes},
      {"not the cid's urgent request", urgent + 1, {{0, 10}}, PieceAttachError::NotTheUrgentRequest},
  };
  for (const auto& c : failures) {
    auto answer = f.ledger.ledger_attach_pieces(f.a, c.request, kCid, c.pieces, f.now());
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  // The right id but the wrong source: the urgent request was sent to `a`.
  EXPECT_EQ(f.ledger.ledger_attach_pieces(f.b, urgent, kCid, {{0, 10}}, f.now()).error(),
            PieceAttachError::NotTheUrgentRequest);

  // Within the limit: 2 MiB for the urgent request, 1 MiB and 4 KiB for the pieces.
  auto attached = f.ledger.ledger_attach_pieces(f.a, urgent, kCid, {{0, 1'048'576}, {3 * kChunk, 4096}}, f.now());
  ASSERT_TRUE(attached);
  ASSERT_EQ(attached->size(), 2u);
  // The ids follow directly on the urgent one, so the refused attempts above used up no id and
  // left no request behind.
  EXPECT_EQ((*attached)[0].request_id, urgent + 1);
  EXPECT_EQ((*attached)[1].request_id, urgent + 2);
  EXPECT_EQ((*attached)[1].source, f.a);
  EXPECT_EQ(f.ledger.ledger_count_in_flight(kLaneExpress), 3u);
  // A piece marks its whole chunk as in flight, here 0 and 3 next to the urgent chunk 1.
  EXPECT_EQ(f.ledger.ledger_chunks_in_flight(kCid, f.now()), (std::set<std::uint64_t>{0, 1, 3}));
  // Pieces are partial: the media server's status shows only the whole chunk.
  for (const auto& opened : *attached) f.ledger.ledger_mark_sent(opened.request_id, f.a, kCid, 0, 0, f.now());
  // The pieces were marked as sent first, since an unsent request is left out of the status anyway
  // and would prove nothing about pieces.
  EXPECT_EQ(f.ledger.ledger_download_status(kCid, f.now(), false).requests.size(), 1u);
}

TEST(ChunkLedgerQueries, MuteSweepMarksASilentSourceOnce) {
  LedgerFixture f;
  const auto id = f.open_sent({f.a}, whole_chunk(0));
  f.open({f.a}, whole_chunk(1));  // opened, not sent: not in the snapshot
  f.advance(16s);
  // 16 s without a reply are not yet enough to call the source mute; 20 s are.
  EXPECT_TRUE(f.ledger.ledger_mute_sweep(f.now()).empty());
  f.advance(4s);
  auto mute = f.ledger.ledger_mute_sweep(f.now());
  ASSERT_EQ(mute.size(), 1u);
  EXPECT_EQ(mute[0].source, f.a);
  // This source has never replied, so its silence is counted from the moment its request was sent.
  EXPECT_EQ(mute[0].silence, 20s);
  // Only the sent request counts; the one that was opened but not sent is neither counted nor
  // listed.
  EXPECT_EQ(mute[0].started_count, 1u);
  EXPECT_EQ(mute[0].started_bytes, kChunk);
  ASSERT_EQ(mute[0].requests.size(), 1u);
  EXPECT_EQ(mute[0].requests[0].chunk_index, 0u);
  EXPECT_FALSE(f.ledger.ledger_source_healthy(f.a, f.now()));
  f.advance(10s);
  // Still silent after 30 s, but already marked, so the sweep does not report it again.
  EXPECT_TRUE(f.ledger.ledger_mute_sweep(f.now()).empty());

  LogCapture log;
  // The reply comes 30 s after sending. The capture starts just before it, so the sweeps' own
  // lines are not among the two checked below.
  ASSERT_TRUE(f.ledger.ledger_on_reply(id, kChunk, f.now(), false));
  const std::string peer = f.a.to_base58();
  // Late (18.78 s) but already in the loss the sweep cut: no shrink, a warning, and the end of the
  // silence that began when the request was sent.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "info|[FUENTE] " + peer.substr(peer.size() - 8) + " vuelve tras 30.0 s muda");
  // One reply, even a late one, ends the mute mark and makes the source healthy again.
  EXPECT_TRUE(f.ledger.ledger_source_healthy(f.a, f.now()));
}

TEST(ChunkLedgerQueries, DownloadStatusOfWholeSentChunks) {
  LedgerFixture f;
  f.open_sent({f.a}, whole_chunk(0));
  f.open_sent({f.a}, whole_chunk(1));
  f.open_sent({f.b}, whole_chunk(2));
  f.open({f.c}, whole_chunk(3));  // not sent
  f.ledger.ledger_mark_sent(0, f.c, kCid, 4 * kChunk, kChunk, f.now());  // lane other
  f.advance(2s);
  const auto status = f.ledger.ledger_download_status(kCid, f.now(), false);
  EXPECT_EQ(status.parallelism, 1u);
  // Chunks 0, 1 and 2. Chunk 3 was not sent, and chunk 4 belongs to the other lane, which the
  // status leaves out.
  ASSERT_EQ(status.requests.size(), 3u);
  // Each source is listed once, and requests point to it by `source_index`: both of a's requests
  // share index 0, b's has index 1.
  EXPECT_EQ(status.sources.size(), 2u);
  EXPECT_FALSE(status.sources[0]);  // unmeasured, no samples
  EXPECT_EQ(status.requests[1].source_index, 0u);
  EXPECT_EQ(status.requests[2].source_index, 1u);
  EXPECT_DOUBLE_EQ(status.requests[0].seconds_on_wire, 2.0);
  // Two of a's requests on the wire together since they were sent.
  EXPECT_DOUBLE_EQ(status.requests[0].progress_rate, 2.0);
  // b had only this one request on the wire, so its figure is half that of a's requests.
  EXPECT_DOUBLE_EQ(status.requests[2].progress_rate, 1.0);
}

TEST(ChunkLedgerQueries, RateFiguresFromRecentSamples) {
  LedgerFixture f;
  const auto first = f.open_sent({f.a}, whole_chunk(0));
  f.advance(2s);
  // 2,097,152 bytes in 2 s: the sample that all figures below come from.
  ASSERT_TRUE(f.ledger.ledger_on_reply(first, kChunk, f.now(), false));  // 1,048,576 B/s
  // A request still out keeps this source in the status; the answered one no longer does.
  f.open_sent({f.a}, whole_chunk(1));
  f.advance(1s);
  auto plain = f.ledger.ledger_download_status(kCid, f.now(), false);
  auto optimistic = f.ledger.ledger_download_status(kCid, f.now(), true);
  ASSERT_EQ(plain.sources.size(), 1u);
  EXPECT_FALSE(plain.sources[0]);  // the oldest recent bucket had no estimate before it
  // With the flag set, the recent sample is used although no estimate came before it.
  EXPECT_EQ(optimistic.sources[0], std::optional<double>(1'048'576.0));
  f.advance(40s);  // the bucket is older than 30 s: the smoothed estimate
  plain = f.ledger.ledger_download_status(kCid, f.now(), false);
  EXPECT_EQ(plain.sources[0], std::optional<double>(1'048'576.0));
  // The two modes have changed places: the plain figure now falls back to the smoothed estimate,
  // while the other has no recent sample left and gives nothing.
  EXPECT_FALSE(f.ledger.ledger_download_status(kCid, f.now(), true).sources[0]);
}

// A holder connects again after failing while he was away. The backoff his failures earned goes
// at once; what was measured of him goes too unless he served within the last 30 s: measured at
// 512 KiB/s he earned a window of one 2 MiB chunk, and his link may be faster now.
TEST(ChunkLedgerQueries, AHolderBackStartsAfreshFromWhatHisAbsenceEarned) {
  struct Case {
    const char* name;
    Duration served_before_failing;
    bool second_admitted;
  };
  for (const auto& c : {Case{"served 40 s before he failed: measured afresh", 40s, true},
                        Case{"served just before he failed: his measure kept", 0s, false}}) {
    LedgerFixture f;
    const auto served = f.open_sent({f.a}, whole_chunk(0));
    // 2 MiB in 4 s is the 512 KiB/s named above.
    f.advance(4s);
    ASSERT_TRUE(f.ledger.ledger_on_reply(served, kChunk, f.now(), false)) << c.name;
    f.advance(c.served_before_failing);
    // Five failures, one second apart, build up the backoff. With the 2 s after them, the last
    // reply is 47 s old in the first case and 7 s in the second, on either side of the 30 s limit.
    for (std::uint64_t chunk = 1; chunk <= 5; ++chunk) {
      f.advance(1s);
      // Sent without admission, as a whole object's request is: the backoff refuses chunks meanwhile.
      f.ledger.ledger_on_failure(f.ledger.ledger_mark_sent(0, f.a, kCid, chunk * kChunk, kChunk, f.now()), f.now());
    }
    f.advance(2s);
    // Shows that the backoff is really in force, or the admission after the return would prove
    // nothing.
    ASSERT_TRUE(std::holds_alternative<Refused>(f.ledger.ledger_open_request({f.a}, whole_chunk(6), f.now())))
        << c.name << ": backing off before he is back";
    f.ledger.ledger_source_back(f.a, f.now());
    // The backoff is gone in both cases, so the first chunk is admitted with no time passed.
    EXPECT_TRUE(std::holds_alternative<Opened>(f.ledger.ledger_open_request({f.a}, whole_chunk(6), f.now())))
        << c.name << ": asked at once";
    // The first chunk is still open and takes up one place. A kept measure leaves a window of one
    // chunk, so this one is refused; a source measured afresh has room for a second.
    EXPECT_EQ(std::holds_alternative<Opened>(f.ledger.ledger_open_request({f.a}, whole_chunk(7), f.now())),
              c.second_admitted)
        << c.name;
  }
  LedgerFixture unknown;
  // The return of a peer the ledger has not met must be harmless and not count against him.
  unknown.ledger.ledger_source_back(unknown.a, unknown.now());
  EXPECT_TRUE(unknown.ledger.ledger_source_healthy(unknown.a, unknown.now())) << "a peer never asked stays unknown";
}

class PlayerSourcesTest : public ::testing::Test {
 protected:
  PlayerSourcesTest() {
    // Only the senders are handed on. Both receivers go away when the constructor ends, so these
    // tests rely on what the router records, not on the targets it sends.
    auto [bg_tx, bg_rx] = p2p::unbounded_channel<SeekTarget>();
    auto [ex_tx, ex_rx] = p2p::unbounded_channel<SeekTarget>();
    router.emplace(std::make_shared<ExpressSet>(), bg_tx, ex_tx);
    // From here on, a is the source of chunk 0 and b of chunk 5; the tests tell by the returned
    // peers which range was looked up.
    f.open_sent({f.a}, whole_chunk(0));
    f.open_sent({f.b}, whole_chunk(5));
  }
  // Key 7 is the one the tests record a segment range under; another key has to be given
  // explicitly.
  std::set<p2p::PeerId> ask(PlayerNeed need, std::uint64_t key = 7) {
    return ledger_player_sources(f.ledger, head_starts, *router, kCid, need, key, f.now());
  }
  LedgerFixture f;
  // Uses the clock of `f`, so `f` must stay declared before it: members are built in the order of
  // their declaration.
  HeadStartRegistry head_starts{f.clock};
  std::optional<SeekRouter> router;
};

TEST_F(PlayerSourcesTest, SourcesOfTheRangeThePlayerNeeds) {
  EXPECT_TRUE(ask(PlayerNeed::Recent).empty());  // no seek recorded
  // A range of about 1 MB inside chunk 5, whose only source is b.
  router->set_wanted_ranges(kCid, {{5 * kChunk + 10, 5 * kChunk + 1'000'000}}, f.now());
  EXPECT_EQ(ask(PlayerNeed::Recent), (std::set<p2p::PeerId>{f.b}));
  EXPECT_EQ(ask(PlayerNeed::Segment), (std::set<p2p::PeerId>{f.b}));  // no segment range: recent seeks
  // 12,582,912 bytes are exactly six chunks, 0 to 5, so the range covers the chunks of both
  // sources. It is also the largest range that gets an answer.
  router->note_segment_range(kCid, 7, 0, 12'582'912, f.now());
  EXPECT_EQ(ask(PlayerNeed::Segment), (std::set<p2p::PeerId>{f.a, f.b}));
  router->note_segment_range(kCid, 8, 0, 12'582'913, f.now());
  // One byte over 12 MiB gives no sources. It does not fall back to the recent seeks either, which
  // would have given b.
  EXPECT_TRUE(ask(PlayerNeed::Segment, 8).empty());
  EXPECT_TRUE(ask(PlayerNeed::None).empty());
  router->set_wanted_ranges(kCid, {{0, 1'048'576}, {5 * kChunk, 5 * kChunk + 2'097'152}}, f.now());
  // The two ranges touch chunks 0 and 5, which both have a source, but their lengths are added up,
  // 1 MiB and 2 MiB, and that sum is too much for recent seeks.
  EXPECT_TRUE(ask(PlayerNeed::Recent).empty());  // 3 MiB of recent seeks
}

TEST_F(PlayerSourcesTest, NothingWhileTheObjectHasAHeadStart) {
  // This range and the segment range below would both lead to a, so an empty answer can only come
  // from the head start.
  router->set_wanted_ranges(kCid, {{0, 10}}, f.now());
  router->note_segment_range(kCid, 7, 0, 10, f.now());
  // Asking for the head start is what registers it, so this line is a step of the test and not
  // only a check.
  ASSERT_TRUE(head_starts.head_start_request(kCid));
  for (auto need : {PlayerNeed::Recent, PlayerNeed::Segment, PlayerNeed::None}) EXPECT_TRUE(ask(need).empty());
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
