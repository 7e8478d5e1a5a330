// Request planning in byte ranges: a chunk is asked as what of it no source is bringing yet,
// the segment window's ranges are urgent and pieces before it wait, a window waiting for
// planning goes out (or is dropped once the player moved on), and the chunk after the urgent
// request's goes as its tail.
#include "app/downloads/express/express_planning.hpp"

#include <gtest/gtest.h>

#include "tests/app/downloads/background/lane_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

class ExpressPlanningTest : public testing::LaneFixture {
 protected:
  ChunkLedger& ledger() { return *state.downloads->ledger; }
  void open(const DownloadJob& job, AskedRange range, const p2p::PeerId& source, std::uint8_t urgency = 2) {
    ASSERT_TRUE(std::holds_alternative<Opened>(
        ledger_request_chunk(ledger(), job, {source}, range, urgency, false, kChunkSize, timers->now())));
  }
  static std::map<std::uint64_t, std::uint8_t> urgency_by_chunk(const ExpressPlan& plan) {
    std::map<std::uint64_t, std::uint8_t> out;
    for (const auto& request : plan.opened) out[request.chunk] = request.urgency;
    return out;
  }
};

TEST_F(ExpressPlanningTest, AChunkIsAskedAsWhatNoSourceBringsYet) {
  auto job = bare_job(cid(1), 4, 2);
  const auto a = job.sources[0];
  const auto b = job.sources[1];
  open(job, {0, kMiB}, a);              // chunk 0: both sources bring a half
  open(job, {kMiB, kMiB}, b);
  open(job, {kChunkSize, kMiB}, a);     // chunk 1: only A brings a half
  const std::vector<PlannedDownload> downloads{{&job, ExpressAttention::FreshGesture, std::nullopt, false, std::nullopt}};
  PlanningMarks marks;
  const auto plan = plan_express_requests(downloads, std::nullopt, view(), marks);
  std::vector<AskedRange> asked;
  for (const auto& request : plan.opened) asked.push_back(request.range);
  const std::vector<AskedRange> expected{
      {kChunkSize + kMiB, kMiB}, {2 * kChunkSize, kChunkSize}, {3 * kChunkSize, kChunkSize}};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(plan.opened[0].opened.source, b) << "the ledger leaves out the source already asked for the chunk";
}

TEST_F(ExpressPlanningTest, TheSegmentWindowsRangesAreUrgentAndPiecesBeforeItWait) {
  auto job = bare_job(cid(1), 5, 4);
  ASSERT_EQ(state.downloads->range_buffer->range_buffer_insert(job.cid, kChunkSize, Bytes(1000, 1)), 1000u);
  PlanningMarks marks;
  marks.segment_fetches[job.cid] = SegmentFetch{7, 5 * kMiB, 6 * kMiB, 0, 0, timers->now(), false, false, false};
  const std::vector<PlannedDownload> downloads{{&job, ExpressAttention::FreshGesture, std::nullopt, false, std::nullopt}};
  const auto plan = plan_express_requests(downloads, std::nullopt, view(), marks);
  const std::map<std::uint64_t, std::uint8_t> expected{
      {0, 2},  // whole, before the window: its chunk's urgency
      {1, 3},  // a piece ending before the window waits
      {2, 1},  // overlaps the window
      {3, 2},  // whole, after it
      {4, 2}};
  EXPECT_EQ(urgency_by_chunk(plan), expected);
  EXPECT_EQ(plan.opened.front().chunk, 2u) << "the window's chunk goes first";
  EXPECT_EQ(plan.opened.back().range, (AskedRange{kChunkSize + 1000, kChunkSize - 1000}));
}

TEST_F(ExpressPlanningTest, AWindowWaitingForPlanningGoesOutOrIsDroppedOnceStale) {
  auto job = bare_job(cid(1), 8, 1);
  auto stale = bare_job(cid(2), 8, 1);
  const auto& router = *state.downloads->lanes.seek_router;
  router.note_segment_window(job.cid, 3, 3 * kMiB, 4 * kMiB, timers->now());
  router.note_segment_window(stale.cid, 3, 3 * kMiB, 4 * kMiB, timers->now());
  PlanningMarks marks;
  marks.segment_fetches[job.cid] = SegmentFetch{3, 3 * kMiB, 4 * kMiB, 0, 0, timers->now(), false, true, false};
  marks.segment_fetches[stale.cid] = SegmentFetch{2, 3 * kMiB, 4 * kMiB, 0, 0, timers->now(), false, true, false};
  const std::vector<PlannedDownload> downloads{
      {&job, ExpressAttention::FreshGesture, std::nullopt, false, std::nullopt},
      {&stale, ExpressAttention::FreshGesture, std::nullopt, false, std::nullopt}};
  const auto plan = plan_express_requests(downloads, std::nullopt, view(), marks);
  ASSERT_FALSE(plan.opened.empty());
  EXPECT_EQ(plan.opened.front().range, (AskedRange{3 * kMiB, kMiB / 4}));
  EXPECT_EQ(plan.opened.front().urgency, kUrgencyNow);
  EXPECT_FALSE(marks.segment_fetches.at(job.cid).needs_planning);
  EXPECT_EQ(marks.segment_fetches.at(job.cid).requests_sent, 4u);
  EXPECT_FALSE(marks.segment_fetches.contains(stale.cid)) << "the router holds another segment for it";
}

// With the ledger's standby marks, an urgent request holds the download's sources for itself;
// the next missing chunk after its chunk is asked as its tail and may still go.
TEST_F(ExpressPlanningTest, TheChunkAfterTheUrgentRequestsGoesAsItsTail) {
  auto job = bare_job(cid(1), 8, 2);
  ASSERT_TRUE(std::holds_alternative<Opened>(ledger_request_chunk(ledger(), job, job.sources, {0, kChunkSize},
                                                                  kUrgencyNow, false, kChunkSize, timers->now())));
  job.chunk_bitmap[1] = 1;
  const std::vector<PlannedDownload> downloads{{&job, ExpressAttention::FreshGesture, std::nullopt, false, std::nullopt}};
  PlanningMarks marks;
  const auto plan = plan_express_requests(downloads, std::nullopt, view(), marks);
  ASSERT_EQ(plan.opened.size(), 1u);
  EXPECT_EQ(plan.opened[0].chunk, 2u) << "the first missing chunk after the urgent one";
  EXPECT_TRUE(plan.held.contains(job.cid)) << "the rest waits for the urgent request";
}

}  // namespace
}  // namespace corvetail::app::downloads
