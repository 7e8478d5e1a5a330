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
  ExpressBurstTest() {
    LedgerTuning tuning;
    tuning.initial_window = 32;
    tuning.max_window = 32;
    tuning.slow_start = false;
    tuning.max_in_flight = 64;
    tuning.standby_marks = false;
    state.downloads->ledger = std::make_shared<ChunkLedger>(timers->now(), tuning);
  }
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
    const auto outcome = plan_download_burst(planned, std::nullopt, kChunkSize, ledger(), timers->now());
    EXPECT_EQ(outcome.tag, c.tag);
    EXPECT_EQ(outcome.requests.size(), c.requests);
    EXPECT_EQ(outcome.cursor_due, c.owed);
    if (c.requests > 0) {
      EXPECT_EQ(outcome.requests[0].chunk, 10u);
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
    const auto outcome = plan_download_burst(planned, watched, kChunkSize, ledger(), timers->now());
    ASSERT_EQ(outcome.requests.size(), in_view ? 2u : 1u);
    EXPECT_EQ(outcome.requests[0].chunk, 0u);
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

}  // namespace
}  // namespace corvetail::app::downloads
