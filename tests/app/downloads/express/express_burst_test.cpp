// The burst of a seek: the cursor chunk at once, a second chunk when there is room, and a
// cursor chunk owed to planning when it cannot go.
#include "app/downloads/express/express_burst.hpp"

#include <gtest/gtest.h>

#include "app/downloads/express/express_lane.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"
#include "core/history/history_settings.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class ExpressBurstTest : public testing::LaneFixture {
 protected:
  // Without standby marks: the ledger would otherwise keep every other source of the object
  // waiting on the urgent cursor request, and refuse the second chunk.
  ExpressBurstTest() { use_ledger(false); }
  ChunkLedger& ledger() { return *state.downloads->ledger; }
  /// `count` express requests of another object, in flight.
  void fill_lane(std::size_t count) {
    const std::vector<p2p::PeerId> others{p2p::PeerId::random(), p2p::PeerId::random(), p2p::PeerId::random()};
    for (std::uint64_t chunk = 0; chunk < count; ++chunk) {
      const auto outcome = ledger().ledger_open_request(
          others, ChunkRequestSpec{cid(99), chunk, chunk * kChunkSize, kChunkSize, kLaneExpress, 2, false, false},
          timers->now());
      ASSERT_TRUE(std::holds_alternative<Opened>(outcome));
    }
  }
};

TEST_F(ExpressBurstTest, TheOutcomeFollowsWhatTheCursorWindowHolds) {
  struct Case {
    const char* name;
    ExpressAttention attention;
    std::size_t sources;
    std::vector<std::uint8_t> done;  // chunks 10, 11, 12
    bool cursor_in_flight;
    BurstTag tag;
    std::size_t requests;
    bool owed;
  };
  const std::vector<Case> cases{
      {"a missing cursor and its next", ExpressAttention::FreshGesture, 2, {0, 0, 0}, false, BurstTag::CursorChunk, 2,
       false},
      {"the cursor in flight, the next two held", ExpressAttention::FreshGesture, 1, {0, 1, 1}, true,
       BurstTag::OnTheWay, 0, false},
      {"the window held", ExpressAttention::FreshGesture, 1, {1, 1, 1}, false, BurstTag::OnDisk, 0, false},
      {"no sources", ExpressAttention::FreshGesture, 0, {0, 0, 0}, false, BurstTag::NoSources, 0, true},
      {"no attention", ExpressAttention::None, 1, {0, 0, 0}, false, BurstTag::Demoted, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = bare_job(cid(++n), 13, c.sources);
    job.first_missing = 10;
    for (std::size_t i = 0; i < 3; ++i) job.chunk_bitmap[10 + i] = c.done[i];
    if (c.cursor_in_flight) {
      ASSERT_TRUE(std::holds_alternative<Opened>(ledger().ledger_open_request(
          job.sources, ChunkRequestSpec{job.cid, 10, 10 * kChunkSize, kChunkSize, kLaneExpress, 0, false, false},
          timers->now())));
    }
    const PlannedDownload planned{&job, c.attention, std::nullopt, true, std::nullopt};
    PlanningMarks marks;
    const auto outcome = plan_download_burst(planned, 10 * kChunkSize, false, std::nullopt, view(), marks);
    EXPECT_EQ(outcome.tag, c.tag);
    EXPECT_EQ(outcome.requests.size(), c.requests);
    EXPECT_EQ(marks.cursor_chunk_due.contains(job.cid), c.owed);
    if (c.requests > 0) {
      EXPECT_EQ(outcome.requests[0].range, (AskedRange{10 * kChunkSize, kChunkSize}));
      EXPECT_EQ(describe_burst_outcome(outcome),
                "hueco del salto a " + core::peer_short(outcome.requests[0].opened.source));
    }
  }
}

TEST_F(ExpressBurstTest, AFullLaneLeavesTheSecondChunkToTheWatchedDownloadOnly) {
  fill_lane(16);
  for (const bool in_view : {false, true}) {
    SCOPED_TRACE(in_view ? "watched" : "fresh gesture");
    auto job = bare_job(cid(in_view ? 2 : 1), 8, 2);
    const PlannedDownload planned{&job, in_view ? ExpressAttention::Watched : ExpressAttention::FreshGesture,
                                  std::nullopt, true, std::nullopt};
    const auto watched = in_view ? std::optional<std::string>(job.cid) : std::nullopt;
    PlanningMarks marks;
    const auto outcome = plan_download_burst(planned, 0, false, watched, view(), marks);
    ASSERT_EQ(outcome.requests.size(), in_view ? 2u : 1u);
    EXPECT_EQ(outcome.requests[0].range.offset, 0u);
  }
}

TEST_F(ExpressBurstTest, AnOwedCursorChunkGoesFirstOnceSourcesCome) {
  p2p::testing::LogCapture log;
  ExpressLane lane(ExpressLaneParts{state, transfers, {}, own,
                                    std::move(*state.downloads->lanes.express_gestures->take_receiver()),
                                    std::move(*state.downloads->lanes.express_seeks->take_receiver()),
                                    std::move(*state.downloads->lanes.express_replies->take_receiver())});
  state.downloads->lanes.express_cids->insert(cid(1));
  lane.take_init(InitOutcome{MediaGesture{own, cid(1)}, bare_job(cid(1), 40, 0)}, timers->now());
  lane.take_seek(SeekTarget{cid(1), 20 * kChunkSize}, timers->now());
  EXPECT_TRUE(lane.cursor_chunk_due().contains(cid(1)));
  EXPECT_EQ(log.lines_with("ráfaga 0 · sin fuentes (pendiente)").size(), 1u);
  // A confirmed holder turns up through the probe; the next pass asks the cursor chunk first.
  const auto holder = p2p::PeerId::random();
  auto probe = lane.active().front().probe.probe_tx;
  ASSERT_TRUE(probe.try_send(ProbeReport{timers->now(), holder, ProbeVerdict::Confirmed}));
  transfers->asked.clear();
  lane.maintain(timers->now());
  timers->advance(3s);
  lane.top_up(timers->now());
  ASSERT_FALSE(transfers->asked.empty());
  EXPECT_EQ(transfers->asked.front().chunk, 20u);
  EXPECT_FALSE(lane.cursor_chunk_due().contains(cid(1)));
}


TEST_F(ExpressBurstTest, ASeekToTheSegmentWindowsStartAsksForThatExactRange) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  auto job = bare_job(cid(1), 8, 2);
  job.first_missing = 2;
  const auto& router = *state.downloads->lanes.seek_router;
  router.note_segment_window(job.cid, 4, 5 * MiB, 6 * MiB, timers->now());
  const PlannedDownload planned{&job, ExpressAttention::FreshGesture, std::nullopt, true, std::nullopt};
  PlanningMarks marks;
  auto outcome = plan_download_burst(planned, 5 * MiB, false, std::nullopt, view(), marks);
  ASSERT_EQ(outcome.tag, BurstTag::SegmentWindow);
  ASSERT_EQ(outcome.requests.size(), 4u);  // 1 MiB halved while a piece is at least 512 KiB
  EXPECT_EQ(outcome.requests[0].range, (AskedRange{5 * MiB, MiB / 4}));
  EXPECT_EQ(outcome.requests[3].range, (AskedRange{5 * MiB + 3 * MiB / 4, MiB / 4}));
  ASSERT_TRUE(marks.segment_fetches.contains(job.cid));
  const auto noted_at = marks.segment_fetches[job.cid].noted_at;
  EXPECT_EQ(marks.segment_fetches[job.cid].requests_sent, 4u);

  // The same window sought again keeps its counters and its instant.
  timers->advance(2s);
  outcome = plan_download_burst(planned, 5 * MiB, false, std::nullopt, view(), marks);
  EXPECT_EQ(outcome.tag, BurstTag::OnTheWay);
  EXPECT_EQ(marks.segment_fetches[job.cid].requests_sent, 4u);
  EXPECT_EQ(marks.segment_fetches[job.cid].noted_at, noted_at);

  // A seek elsewhere asks for the cursor chunk and lets the window go.
  outcome = plan_download_burst(planned, 2 * kChunkSize, false, std::nullopt, view(), marks);
  EXPECT_EQ(outcome.tag, BurstTag::CursorChunk);
  EXPECT_FALSE(marks.segment_fetches.contains(job.cid));

  // Without sources the window waits for planning rather than the cursor chunk.
  auto sourceless = bare_job(cid(2), 8, 0);
  router.note_segment_window(sourceless.cid, 1, MiB, 2 * MiB, timers->now());
  const PlannedDownload waiting{&sourceless, ExpressAttention::FreshGesture, std::nullopt, true, std::nullopt};
  EXPECT_EQ(plan_download_burst(waiting, MiB, true, std::nullopt, view(), marks).tag, BurstTag::NoSources);
  EXPECT_FALSE(marks.cursor_chunk_due.contains(sourceless.cid));
  EXPECT_TRUE(marks.segment_fetches.at(sourceless.cid).needs_planning);
  EXPECT_TRUE(marks.segment_fetches.at(sourceless.cid).on_activation);
}

TEST_F(ExpressBurstTest, TheCursorChunkAsksOnlyWhatTheRangeBufferLacks) {
  auto job = bare_job(cid(1), 8, 1);
  job.first_missing = 3;
  ASSERT_EQ(state.downloads->range_buffer->range_buffer_insert(job.cid, 3 * kChunkSize, Bytes(1000, 1)), 1000u);
  const PlannedDownload planned{&job, ExpressAttention::FreshGesture, std::nullopt, true, std::nullopt};
  PlanningMarks marks;
  const auto outcome = plan_download_burst(planned, 3 * kChunkSize, false, std::nullopt, view(), marks);
  ASSERT_EQ(outcome.tag, BurstTag::CursorChunk);
  EXPECT_EQ(outcome.requests[0].range, (AskedRange{3 * kChunkSize + 1000, kChunkSize - 1000}));
}

// With the ledger's standby marks on, the sources not serving the urgent cursor request stand
// by for it; the second chunk, asked as its tail, may still go to one of them.
class ExpressBurstStandbyTest : public testing::LaneFixture {};

TEST_F(ExpressBurstStandbyTest, TheSecondChunkGoesAsTheCursorRequestsTail) {
  auto job = bare_job(cid(1), 8, 2);
  const PlannedDownload planned{&job, ExpressAttention::FreshGesture, std::nullopt, true, std::nullopt};
  PlanningMarks marks;
  const auto outcome = plan_download_burst(planned, 0, false, std::nullopt, view(), marks);
  ASSERT_EQ(outcome.requests.size(), 2u);
  // An ordinary request to the standing-by source is still held for the urgent one.
  const ChunkRequestSpec plain{job.cid, 5, 5 * kChunkSize, kChunkSize, kLaneExpress, 2, false, false};
  EXPECT_TRUE(std::holds_alternative<Refused>(
      state.downloads->ledger->ledger_open_request({outcome.requests[1].opened.source}, plain, timers->now())));
}

}  // namespace
}  // namespace corvetail::app::downloads
