// The exact-range fetch of a segment window: the cut of one run into pieces, the missing bytes
// of a window, the run's requests on one source, the window marked complete, and a failed
// piece asked elsewhere.
#include "app/downloads/express/segment_window.hpp"

#include <gtest/gtest.h>

#include "core/history/history_settings.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// The KiB and MiB below count in powers of two, as the cut does: 3.75 MiB is 3840 KiB.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

std::vector<std::uint64_t> lengths(const std::vector<AskedRange>& ranges) {
  std::vector<std::uint64_t> out;
  for (const auto& range : ranges) out.push_back(range.length);
  return out;
}

// The cases expect a run to take at most 4 MiB, then to halve its longest piece until there are
// six or a half would fall under 256 KiB. In the first case the budget leaves 1, 2 and 1 MiB;
// halving the 2 gives four pieces of 1 MiB, and halving the first two of those gives four of 512
// KiB and two of 1 MiB.
TEST(SegmentWindowRun, TheBudgetCutAndTheHalving) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> missing;
    std::vector<std::uint64_t> pieces;
  };
  // In the second case 2 MiB and 1843 KiB make 3891 KiB, past the 3840 KiB of 3.75 MiB, so the 205
  // KiB left of the budget stay unused. 500 KiB stays whole because its halves would be 250 KiB,
  // while 512 KiB may still become two of 256.
  const std::vector<Case> cases{
      {"1 + 2 + 2 + 2 MiB: 4 MiB in six pieces", {1 * MiB, 2 * MiB, 2 * MiB, 2 * MiB},
       {512 * KiB, 512 * KiB, 512 * KiB, 512 * KiB, 1 * MiB, 1 * MiB}},
      {"past 3.75 MiB the next range is neither cut nor taken", {2 * MiB, 1843 * KiB, 1 * MiB},
       {512 * KiB, 512 * KiB, 512 * KiB, 512 * KiB, 1843 * KiB / 2, 1843 * KiB - 1843 * KiB / 2}},
      {"600 KiB is halved once", {600 * KiB}, {300 * KiB, 300 * KiB}},
      {"500 KiB stays whole", {500 * KiB}, {500 * KiB}},
      {"equal longest: the first is halved first", {512 * KiB, 512 * KiB}, {256 * KiB, 256 * KiB, 256 * KiB, 256 * KiB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AskedRange> missing;
    std::uint64_t at = 0;
    for (auto length : c.missing) {
      missing.push_back(AskedRange{at, length});
      at += length + 4096;  // apart, as in different chunks
    }
    const auto pieces = window_run_pieces(missing);
    EXPECT_EQ(lengths(pieces), c.pieces);
    // Halving must keep the pieces in offset order and free of overlap; a piece may start where
    // the one before it ends, as the two halves of a range do.
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_LE(pieces[i - 1].end(), pieces[i].offset);
  }
  // The first of two equal pieces is the one cut: its halves come before the second.
  const auto split = window_run_pieces({{0, 600 * KiB}, {MiB, 600 * KiB}});
  ASSERT_EQ(split.size(), 4u);
  EXPECT_EQ(split[1].offset, 300 * KiB);
  EXPECT_EQ(split[2].offset, MiB);
}

class SegmentWindowTest : public testing::LaneFixture {
 protected:
  SegmentWindowTest() { use_ledger(false); }
  ChunkLedger& ledger() { return *state.downloads->ledger; }
  RangeBuffer& buffer() { return *state.downloads->range_buffer; }
  // Built anew at each call, so a test that moves the clock plans with the time it has then.
  WindowPlanning planning() { return WindowPlanning{ledger(), buffer(), kChunkSize, timers->now()}; }
  void open(const DownloadJob& job, AskedRange range, const p2p::PeerId& source) {
    ASSERT_TRUE(std::holds_alternative<Opened>(
        ledger_request_chunk(ledger(), job, {source}, range, 2, false, kChunkSize, timers->now())));
  }
};

TEST_F(SegmentWindowTest, TheMissingBytesOfAWindowLeaveOutWhatIsHeldBufferedOrAsked) {
  auto job = bare_job(cid(1), 5, 2);
  // With chunks of 2 MiB, as the expected ranges show, the object has 9 MiB: four whole chunks and
  // one of 1 MiB. The window below runs to 20 MiB and has to be clipped there.
  job.total_size = 4 * kChunkSize + MiB;
  job.chunk_bitmap[2] = 1;
  ASSERT_EQ(buffer().range_buffer_insert(job.cid, MiB + 100, Bytes(100, 1)), 100u);
  open(job, AskedRange{3 * MiB, 512 * KiB}, job.sources[0]);
  const auto missing =
      window_missing_ranges(job, MiB, 20 * MiB, ledger().ledger_chunk_holders(job.cid, timers->now()), buffer(),
                            kChunkSize);
  // A range ends at a chunk edge even when the next one starts right there, as at 2 MiB and at 8
  // MiB, so each of these lies within one chunk.
  const std::vector<AskedRange> expected{
      {MiB, 100},                                  // chunk 0 up to the buffered piece
      {MiB + 200, MiB - 200},                      // the rest of chunk 0
      {2 * MiB, MiB},                              // chunk 1 before the asked piece
      {3 * MiB + 512 * KiB, 512 * KiB},            // chunk 1 after it (chunk 2 is held)
      {6 * MiB, 2 * MiB},                          // chunk 3
      {8 * MiB, MiB},                              // chunk 4, clipped to the size
  };
  EXPECT_EQ(missing, expected);
  EXPECT_TRUE(window_missing_ranges(job, 5 * MiB, 5 * MiB, {}, buffer(), kChunkSize).empty());
}

TEST_F(SegmentWindowTest, ARunGoesToOneSourceAsTheUrgentRequestAndItsCompanions) {
  p2p::testing::LogCapture log;
  auto job = bare_job(cid(1), 8, 2);
  // The window of 7 MiB starts in the middle of chunk 0, so its missing ranges are 1, 2, 2 and 2
  // MiB, the first case of the cut above: six pieces, 4 MiB.
  SegmentFetch fetch{3, MiB, 8 * MiB, 0, 0, timers->now(), true, true, false};
  const auto outcome = request_segment_window(planning(), job, fetch);
  ASSERT_EQ(outcome.tag, BurstTag::SegmentWindow);
  ASSERT_EQ(outcome.requests.size(), 6u);
  const auto source = outcome.requests.front().opened.source;
  for (const auto& request : outcome.requests) EXPECT_EQ(request.opened.source, source);
  EXPECT_EQ(outcome.requests.front().range, (AskedRange{MiB, 512 * KiB}));
  EXPECT_EQ(ledger().ledger_urgent_in_time(job.cid, timers->now()), 0u) << "the first piece is the urgent request";
  EXPECT_EQ(fetch.requests_sent, 6u);
  EXPECT_EQ(fetch.bytes_requested, 4 * MiB);
  EXPECT_FALSE(fetch.needs_planning);
  EXPECT_EQ(describe_burst_outcome(outcome), "rango exacto a " + core::peer_short(source) + " (6 piezas, 4096 KB)");
  EXPECT_EQ(log.lines_with("[RANGO] 0000000000000000 seg#3 [1048576, 8388608) 4096 KB: 6 pieza(s) a " +
                           core::peer_short(source) + " (al activar)")
                .size(),
            1u);

  // The next run takes what the first left; once everything is asked, nothing more goes.
  const auto second = request_segment_window(planning(), job, fetch);
  EXPECT_EQ(second.tag, BurstTag::SegmentWindow);
  // The ledger has the first run's 4 MiB as asked, so the second finds the other 3 MiB, less than
  // the budget, and takes them all: 4 + 3 = 7.
  EXPECT_EQ(fetch.bytes_requested, 7 * MiB);
  const auto third = request_segment_window(planning(), job, fetch);
  EXPECT_EQ(third.tag, BurstTag::OnTheWay);
  EXPECT_TRUE(third.requests.empty());
  // The requests are still unanswered, yet with every chunk held the outcome is OnDisk and not
  // OnTheWay.
  std::fill(job.chunk_bitmap.begin(), job.chunk_bitmap.end(), 1);
  EXPECT_EQ(request_segment_window(planning(), job, fetch).tag, BurstTag::OnDisk);
}

TEST_F(SegmentWindowTest, AWindowIsMarkedCompleteOnce) {
  p2p::testing::LogCapture log;
  std::vector<DownloadJob> active;
  active.push_back(bare_job(cid(1), 4, 1));
  // The window is the first 1000 bytes of chunk 1, with one request for them already sent. It can
  // become complete through the range buffer alone, while the chunk itself is not held.
  SegmentFetches fetches{{cid(1), SegmentFetch{2, kChunkSize, kChunkSize + 1000, 1, 1000, timers->now(), false, true,
                                               false}}};
  mark_complete_segment_windows(fetches, active, buffer(), kChunkSize, timers->now());
  EXPECT_FALSE(fetches[cid(1)].complete);
  ASSERT_EQ(buffer().range_buffer_insert(cid(1), kChunkSize, Bytes(1000, 1)), 1000u);
  timers->advance(250ms);
  mark_complete_segment_windows(fetches, active, buffer(), kChunkSize, timers->now());
  // The second call finds the window already complete and must not log again; the count of one
  // line below depends on it.
  mark_complete_segment_windows(fetches, active, buffer(), kChunkSize, timers->now());
  EXPECT_TRUE(fetches[cid(1)].complete);
  EXPECT_FALSE(fetches[cid(1)].needs_planning);
  EXPECT_EQ(log.lines_with("[RANGO] 0000000000000000 seg#2 completo en 250 ms desde la pista (1 pieza(s), 1 KB)").size(),
            1u);
}

TEST_F(SegmentWindowTest, AFailedPieceOfTheWindowIsAskedOfAnotherSource) {
  struct Case {
    const char* name;
    AskedRange range;
    bool chunk_held;
    bool buffered;
    bool asked_again;
  };
  const std::vector<Case> cases{
      {"inside the window", {MiB, 512 * KiB}, false, false, true},
      {"outside the window", {5 * MiB, 512 * KiB}, false, false, false},
      {"its chunk arrived meanwhile", {MiB, 512 * KiB}, true, false, false},
      {"its bytes were buffered meanwhile", {MiB, 512 * KiB}, false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p2p::testing::LogCapture log;
    std::vector<DownloadJob> active;
    // Each case has a content id of its own: the ledger and the buffer live as long as the test,
    // so a piece asked or bytes buffered in one case could otherwise count in the next.
    active.push_back(bare_job(cid(++n), 4, 2));
    auto& job = active[0];
    job.chunk_bitmap[0] = c.chunk_held ? 1 : 0;
    if (c.buffered) {
      ASSERT_GT(buffer().range_buffer_insert(job.cid, c.range.offset, Bytes(c.range.length, 1)), 0u);
    }
    // One request is already counted, for the piece that fails. The window is [0, 2 MiB), so a
    // piece at 1 MiB lies in it and the one at 5 MiB does not.
    SegmentFetches fetches{{job.cid, SegmentFetch{1, 0, 2 * MiB, 1, 512 * KiB, timers->now(), false, false, false}}};
    const FailedRangeReply failed{job.cid, c.range, job.sources[0], FailedRangeReply::Kind::Length};
    const auto again = retry_failed_range(planning(), active, failed, fetches);
    ASSERT_EQ(again.has_value(), c.asked_again);
    if (!again) {
      EXPECT_EQ(fetches[job.cid].requests_sent, 1u);
      continue;
    }
    EXPECT_EQ(again->first, 0u);
    EXPECT_EQ(again->second.range, c.range);
    EXPECT_EQ(again->second.opened.source, job.sources[1]) << "never the source that failed";
    EXPECT_EQ(fetches[job.cid].requests_sent, 2u);
    EXPECT_EQ(log.lines_with("(otra fuente: longitud)").size(), 1u);
  }
}

}  // namespace
}  // namespace corvetail::app::downloads
