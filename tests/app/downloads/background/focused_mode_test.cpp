// The background lane while the foreground pauses it: only what the user recently opened is
// served, one window at a time; the rest is frozen and never stalls; a gesture, a cancel or a
// seek cuts a window short.
#include <gtest/gtest.h>

#include "app/downloads/background/background_lane.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

#include <nlohmann/json.hpp>

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Drives a lane by hand on the fixture's timers: a pass is begin_transfer, then windows opened and
// closed by position in active(), then complete. Requests end up in transfers->asked, where the
// tests count them or pick the one to answer.
class FocusedModeTest : public testing::LaneOnDiskFixture {
 protected:
  // The gesture carries the current time of the timers, and it stops counting once they have moved
  // far enough.
  void opened_by_user(int n) { state.media_commands->gestures.record(cid(n), timers->now()); }
  // Counts every request recorded for the id since the list was last cleared; answering a request
  // or closing its window does not lower it.
  std::size_t asked_for(const std::string& id) const {
    return static_cast<std::size_t>(
        std::count_if(transfers->asked.begin(), transfers->asked.end(), [&](const auto& asked) { return asked.cid == id; }));
  }
  /// Opens and closes every window of a focused pass, answering nothing.
  void focused_pass(BackgroundLane& lane) {
    // Requires a focused pass: begin_transfer returns true for one and false for a broad pass. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(lane.begin_transfer(timers->now()));
    for (std::size_t position = 0; position < lane.active().size(); ++position) {
      // A frozen download yields no window, so there is nothing to close for it.
      if (auto window = lane.open_window(position, timers->now())) lane.close_window(*window, timers->now());
    }
    lane.complete(timers->now());
  }
};

TEST_F(FocusedModeTest, OnlyWhatTheUserOpenedGetsAWindowOfEightRequestsPerSourceUpToFour) {
  for (const auto& [sources, size] : {std::pair{1, 8u}, {2, 16u}, {4, 32u}, {6, 32u}}) {
    // Each case needs fresh lane records and a fresh ledger with the same tuning, because the
    // window of the case before is never closed and its requests would still be counted. The lane
    // is built afterwards so that it starts from them.
    TransferFixture::state.downloads->lanes = LaneRecords{};
    state.downloads->ledger = std::make_shared<ChunkLedger>(timers->now(), state.downloads->ledger->tuning());
    transfers->asked.clear();
    BackgroundLane lane(parts());
    activate(lane, 1, 2, 40, static_cast<std::size_t>(sources));
    opened_by_user(2);
    ASSERT_TRUE(lane.begin_transfer(timers->now()));
    EXPECT_FALSE(lane.open_window(0, timers->now()));  // cid(1): frozen
    auto window = lane.open_window(1, timers->now());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->requested.size(), size) << sources << " sources";
    EXPECT_EQ(asked_for(cid(1)), 0u);
    EXPECT_EQ(asked_for(cid(2)), size);
  }
}

TEST_F(FocusedModeTest, TheLaneRunsBroadWhenNothingOfTheUserNeedsTheLinks) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1, 4, 1);
  // Without a gesture the pass is broad and no pause is reported. The gesture alone turns the next
  // pass into a focused one.
  EXPECT_FALSE(lane.begin_transfer(timers->now()));
  EXPECT_FALSE(lane.pause());
  opened_by_user(1);
  EXPECT_TRUE(lane.begin_transfer(timers->now()));
  ASSERT_TRUE(lane.pause());
  EXPECT_EQ(lane.pause()->reason, PauseReason::ActiveInBackground);
  timers->advance(300s);  // the gesture no longer counts
  EXPECT_FALSE(lane.begin_transfer(timers->now()));
  EXPECT_FALSE(lane.pause());
}

TEST_F(FocusedModeTest, AFrozenDownloadNeverStallsAndItsClockStartsAgainAtTheRelease) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1, 40, 1);
  auto& express = *state.downloads->lanes.express_cids;
  // This pauses the lane through a different download, so cid(1) is frozen without any gesture.
  express.insert(cid(9));  // the express lane is busy with something of the user's
  const auto running = [&](int n) {
    return std::any_of(lane.active().begin(), lane.active().end(), [&](const auto& job) { return job.cid == cid(n); });
  };
  // Five passes of 25 s make 125 s, longer than the 90 s that a download survives in the broad
  // passes below, so a clock running while frozen would have ended it.
  for (int pass = 0; pass < 5; ++pass) {
    timers->advance(25s);
    focused_pass(lane);
  }
  ASSERT_TRUE(running(1)) << "a frozen download stalled";
  EXPECT_EQ(asked_for(cid(1)), 0u);
  express.erase(cid(9));
  // A broad pass goes through transfer() rather than through single windows, and begin_transfer
  // must return false for it.
  const auto broad_pass = [&] {
    ASSERT_FALSE(lane.begin_transfer(timers->now()));
    lane.transfer(timers->now());
    lane.complete(timers->now());
  };
  timers->advance(1s);
  broad_pass();
  // One source gives one window of eight requests. None of them is answered, so the download makes
  // no progress from here on.
  EXPECT_EQ(asked_for(cid(1)), 8u);
  // The limit is exclusive: exactly 90 s after the first broad pass the download is still active,
  // and at 91 s it is gone.
  timers->advance(90s);
  broad_pass();
  EXPECT_TRUE(running(1)) << "the frozen time counted";
  timers->advance(1s);
  broad_pass();
  EXPECT_FALSE(running(1));
}

TEST_F(FocusedModeTest, ADownloadTheUserWaitsForStallsAfter30s) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1, 4, 1);
  opened_by_user(1);
  focused_pass(lane);
  ASSERT_EQ(lane.active().size(), 1u);
  // The window's requests stay counted: nothing more is asked, and nothing arrives.
  timers->advance(30s);
  // Exactly 30 s is still allowed; the pass at 31 s removes the download and reports it as stuck.
  // That is much sooner than the 90 s of a download in broad passes.
  focused_pass(lane);
  ASSERT_EQ(lane.active().size(), 1u);
  timers->advance(1s);
  focused_pass(lane);
  EXPECT_TRUE(lane.active().empty());
  const auto payload = nlohmann::json::parse(events_named("media-searching").at(0));
  EXPECT_EQ(payload["phase"], "stuck");
}

TEST_F(FocusedModeTest, AGestureCutsTheWindowTheReplyKeptAsLateAndNothingLeftWaiting) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1, 40, 1);
  opened_by_user(1);
  ASSERT_TRUE(lane.begin_transfer(timers->now()));
  auto window = lane.open_window(0, timers->now());
  ASSERT_TRUE(window);
  ASSERT_EQ(window->requested.size(), 8u);
  // Raised while the window is open; the lane acts on it when the next result comes in.
  state.downloads->lanes.gesture_flag->store(true);
  auto& first = transfers->asked.front();
  lane.window_result(*window,
                     ChunkTaskResult{first.cid, first.chunk, first.opened.source,
                                     ChunkOutcome{chunk_outcome::Data{Bytes(first.length, 5)}}},
                     timers->now());
  EXPECT_TRUE(window->cut);
  // The answered request is taken out and, since the window is cut, not replaced: 8 - 1 = 7.
  // Closing then gives up the other seven.
  EXPECT_EQ(window->requested.size(), 7u);
  lane.close_window(*window, timers->now());
  EXPECT_TRUE(window->requested.empty());
  EXPECT_TRUE(window->tasks.empty());
  // The data that came with the cut is not lost: the ledger hands it out under its download, with
  // the byte offset (chunk index times chunk size) and the lane that asked.
  const auto late = state.downloads->ledger->ledger_take_late_chunks(cid(1), timers->now());
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].offset, first.chunk * kChunkSize);
  EXPECT_EQ(late[0].lane, kLaneBackground);
}

TEST_F(FocusedModeTest, ASeekOfTheWindowsDownloadEndsItOtherSeeksWait) {
  // Has to exist before the window opens, as the lines checked below are logged at that moment.
  p2p::testing::LogCapture log;
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, part_job(cid(1), 20 * kChunkSize)}), {}, timers->now());
  opened_by_user(1);
  ASSERT_TRUE(lane.begin_transfer(timers->now()));
  auto window = lane.open_window(0, timers->now());
  ASSERT_TRUE(window);
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] Starting window: 20 pending chunks, window_size=8, peers=1, cursor=0").size(),
            1u);
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] Requesting chunk").size(), 8u);
  auto& seeks = state.downloads->lanes.background_seeks->sender;
  // The seek for another download is queued first, so the lane must set it aside to reach the one
  // that concerns this window.
  ASSERT_TRUE(seeks.try_send(SeekTarget{cid(7), 0}));
  ASSERT_TRUE(seeks.try_send(SeekTarget{cid(1), 12 * kChunkSize}));
  const auto answer = [&](std::size_t i) {
    auto& asked = transfers->asked.at(i);
    lane.window_result(*window,
                       ChunkTaskResult{asked.cid, asked.chunk, source,
                                       ChunkOutcome{chunk_outcome::Data{Bytes(asked.length, 1)}}},
                       timers->now());
  };
  // Seeks are picked up with a result. The target of 12 * kChunkSize bytes moves the cursor from 0
  // to chunk 12, and the window is cut so that the next one can start there.
  answer(0);
  EXPECT_TRUE(window->cut);
  EXPECT_EQ(lane.active().at(0).first_missing, 12u);
  ASSERT_EQ(lane.deferred_seeks().size(), 1u);
  EXPECT_EQ(lane.deferred_seeks().front().cid, cid(7));
  lane.close_window(*window, timers->now());
  // The deferred seek is kept while the window is open and leaves the queue only here, although
  // cid(7) is not an active download.
  drain(lane);
  EXPECT_TRUE(lane.deferred_seeks().empty());
}

// The download the user opened gets no window while the player waits for a piece of it that
// peers bring, and an open window is not topped up once the player waits.
TEST_F(FocusedModeTest, WhileThePlayerWaitsForAPieceOfTheDownloadNoWindowOpensNorGrows) {
  bool waiting = true;
  // The callback reads waiting by reference, so changing the variable changes its answer without
  // publishing again. It speaks only for cid(1).
  state.downloads->lanes.player_waits->publish([&](std::string_view video) { return waiting && video == cid(1); });
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, part_job(cid(1), 20 * kChunkSize)}), {}, timers->now());
  opened_by_user(1);
  ASSERT_TRUE(lane.begin_transfer(timers->now()));
  EXPECT_FALSE(lane.open_window(0, timers->now()));
  EXPECT_TRUE(transfers->asked.empty());

  waiting = false;
  // The same pass and position now give a window: the wait is asked about at each opening, not
  // once in begin_transfer.
  auto window = lane.open_window(0, timers->now());
  ASSERT_TRUE(window);
  ASSERT_EQ(transfers->asked.size(), 8u);
  // The player starts waiting with eight requests out. The answer below frees a place, but the
  // total asked must stay at 8.
  waiting = true;
  auto& asked = transfers->asked.at(0);
  lane.window_result(
      *window, ChunkTaskResult{asked.cid, asked.chunk, source, ChunkOutcome{chunk_outcome::Data{Bytes(asked.length, 1)}}},
      timers->now());
  EXPECT_EQ(transfers->asked.size(), 8u) << "the answered request is not replaced";
  lane.close_window(*window, timers->now());
}

}  // namespace
}  // namespace corvetail::app::downloads
