// The background lane's task on the hand-driven clock: the idle wait, the retry that ends it (or
// its holder coming back), the seeks that end its waits, and a download served from request to
// completion.
#include "app/downloads/background/run_background_lane.hpp"

#include <gtest/gtest.h>

#include "app/downloads/lane_watchdog.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class RunBackgroundLaneTest : public testing::LaneFixture {
 protected:
  ~RunBackgroundLaneTest() override { lane.reset(); }

  void start() { lane = p2p::boxed(run_background_lane(parts())); }
  void poll() {
    auto cx = waker.context();
    for (int i = 0; i < 8; ++i) (void)lane->poll(cx);
  }
  /// Moves the clock by `total` in 10 ms steps, polling after each.
  void pass(p2p::Duration total) {
    for (p2p::Duration moved{}; moved < total; moved += 10ms) {
      timers->advance(10ms);
      poll();
    }
  }

  /// The content id (the first unless told) prepares as a download of `chunks` chunks over a
  /// real ".part" file, served by `source` alone.
  void serve_from(const p2p::PeerId& source, std::uint64_t chunks, const std::string& id = cid(1)) {
    transfers->scripts[id] = [this, source, chunks, id] {
      auto job = testing::job_over_part_file(part_writers.registry, folder.path(), id, {}, chunks * kChunkSize, false);
      job.sources = {source};
      return Result<DownloadJob>(std::move(job));
    };
  }
  /// Two downloads of 3 chunks from one source asked for, the first running and the second's
  /// preparation held until `let_go`; their source.
  p2p::PeerId run_one_holding_the_next() {
    const auto source = p2p::PeerId::random();
    serve_from(source, 3);
    serve_from(source, 3, cid(2));
    transfers->held_back.insert(cid(2));
    start();
    queue(cid(1), source);
    queue(cid(2), source);
    poll();
    return source;
  }
  /// Every request asked so far answered by `source` with its whole chunk.
  void answer_every_request(const p2p::PeerId& source) {
    for (auto& asked : transfers->asked) {
      (void)asked.answer.send(ChunkTaskResult{asked.cid, asked.chunk, source,
                                              ChunkOutcome{chunk_outcome::Data{Bytes(asked.length, 3)}}});
    }
  }

  /// The requests asked from the `from`th on answered by `source` with their whole chunk, as
  /// their tasks tell the ledger.
  void answer_told(const p2p::PeerId& source, std::size_t from) {
    auto& ledger = *state.downloads->ledger;
    for (auto at = from; at < transfers->asked.size(); ++at) {
      auto& asked = transfers->asked[at];
      ledger.ledger_mark_sent(asked.opened.request_id, asked.opened.source, asked.cid, asked.offset, asked.length,
                              timers->now());
      (void)ledger.ledger_on_reply(asked.opened.request_id, asked.length, timers->now(), true);
      (void)asked.answer.send(ChunkTaskResult{asked.cid, asked.chunk, source,
                                              ChunkOutcome{chunk_outcome::Data{Bytes(asked.length, 3)}}});
    }
  }

  testing::TestPartWriters part_writers;
  p2p::BoxFuture<void> lane;
};

TEST_F(RunBackgroundLaneTest, AnIdleLaneWakesOnARequestAndAgainWhenItsRetryComesDue) {
  transfers->scripts[cid(1)] = [] { return Result<DownloadJob>(tl::unexpected(Error{"META timed out"})); };
  start();
  poll();
  EXPECT_TRUE(transfers->prepared.empty());
  EXPECT_EQ(lane_ticks().background_stage.load(), 6u);  // waiting idle, alive
  EXPECT_NE(lane_ticks().background_ms.load(), 0u);
  queue(cid(1));
  poll();
  ASSERT_EQ(transfers->prepared.size(), 1u);
  pass(14900ms);
  EXPECT_EQ(transfers->prepared.size(), 1u);
  pass(200ms);
  EXPECT_EQ(transfers->prepared.size(), 2u);
}

TEST_F(RunBackgroundLaneTest, ASeekWakesTheIdleLaneAndCutsItsRetryShort) {
  p2p::testing::LogCapture log;
  transfers->scripts[cid(1)] = [] { return Result<DownloadJob>(tl::unexpected(Error{"META timed out"})); };
  start();
  queue(cid(1));
  poll();
  ASSERT_EQ(transfers->prepared.size(), 1u);
  pass(1s);
  ASSERT_TRUE(state.downloads->lanes.background_seeks->sender.try_send(SeekTarget{cid(1), 5 * kChunkSize}));
  poll();
  EXPECT_EQ(transfers->prepared.size(), 2u);
  EXPECT_EQ(log.lines_with("en reintento: el salto la reactiva ya").size(), 1u);
}

// Its holder gone, a download's retries wait longer each time; once he connects again the idle
// lane asks at once, not when the backoff his absence earned is over. Another peer's connection
// changes nothing.
TEST_F(RunBackgroundLaneTest, AnIdleLaneWaitingOutARetryAsksAgainOnceItsHolderConnects) {
  const auto holder = p2p::PeerId::random();
  transfers->scripts[cid(1)] = [] {
    return Result<DownloadJob>(tl::unexpected(Error{"no peer has file (tried 1): v2 outbound failure: DialFailure"}));
  };
  start();
  queue(cid(1), holder);
  poll();
  pass(3200ms);  // the first two retries come at once and after 3 s
  ASSERT_EQ(transfers->prepared.size(), 3u);
  ASSERT_EQ(lane_ticks().background_stage.load(), 6u) << "waiting idle for the next retry, 60 s away";
  pass(1s);
  tell_holder_back(state.downloads->lanes, p2p::PeerId::random());
  poll();
  EXPECT_EQ(transfers->prepared.size(), 3u) << "another peer connected";
  tell_holder_back(state.downloads->lanes, holder);
  poll();
  // Asked of him, and its fast failure asked again at once: his return starts its count again.
  ASSERT_EQ(transfers->prepared.size(), 5u) << "its holder connected";
  EXPECT_EQ(transfers->prepared[3], (MediaGesture{holder, cid(1)}));
  EXPECT_EQ(transfers->prepared.back(), (MediaGesture{holder, cid(1)}));
}

// While the lane waits for a running download's chunks, a holder back ends the wait at the next
// tick: what waited for him is prepared then, not once the slowest request out answers.
TEST_F(RunBackgroundLaneTest, AHolderBackEndsTheBroadWaitSoWhatWaitedForHimIsPreparedAtOnce) {
  const auto holder = p2p::PeerId::random();
  const auto source = p2p::PeerId::random();
  serve_from(source, 12);
  transfers->scripts[cid(2)] = [] {
    return Result<DownloadJob>(tl::unexpected(Error{"no peer has file (tried 1): v2 outbound failure: DialFailure"}));
  };
  start();
  queue(cid(2), holder);
  poll();
  pass(3200ms);
  ASSERT_EQ(transfers->prepared.size(), 3u) << "its retry is 60 s away";
  queue(cid(1), source);
  poll();
  ASSERT_EQ(transfers->prepared.size(), 4u);
  ASSERT_EQ(transfers->asked.size(), 8u);
  pass(1s);
  tell_holder_back(state.downloads->lanes, holder);
  pass(200ms);
  ASSERT_EQ(transfers->prepared.size(), 5u);
  EXPECT_EQ(transfers->prepared.back(), (MediaGesture{holder, cid(2)}));
  EXPECT_EQ(transfers->asked.size(), 8u) << "the chunks out were neither answered nor asked again";
}

TEST_F(RunBackgroundLaneTest, ASeekEndsTheBroadWaitSoTheSoughtChunkIsAskedBeforeTheSlowestRequestAnswers) {
  const auto source = p2p::PeerId::random();
  serve_from(source, 12);
  start();
  queue(cid(1), source);
  poll();
  ASSERT_EQ(transfers->asked.size(), 8u);  // the one source's window
  auto& first = transfers->asked[0];
  // What the request's task tells the ledger of the one answer.
  auto& ledger = *state.downloads->ledger;
  ledger.ledger_mark_sent(first.opened.request_id, first.opened.source, first.cid, first.offset, first.length,
                          timers->now());
  (void)ledger.ledger_on_reply(first.opened.request_id, first.length, timers->now(), true);
  (void)first.answer.send(
      ChunkTaskResult{first.cid, first.chunk, source, ChunkOutcome{chunk_outcome::Data{Bytes(first.length, 3)}}});
  pass(300ms);
  EXPECT_EQ(transfers->asked.size(), 8u);  // the rest of the batch is still out
  ASSERT_TRUE(state.downloads->lanes.background_seeks->sender.try_send(SeekTarget{cid(1), 10 * kChunkSize + 5}));
  pass(60ms);  // the seek ends the wait at once; the next cycle asks after the 50 ms rest
  ASSERT_EQ(transfers->asked.size(), 9u);
  EXPECT_EQ(transfers->asked.back().chunk, 10u);
}

// A holder just back rebuilds what he keeps no file of before he answers its META: while the
// preparation waits, the download already running keeps its chunks coming, and the one prepared
// runs as soon as its answer comes, without waiting for the running one's requests.
TEST_F(RunBackgroundLaneTest, APreparationWaitingForItsAnswerHoldsBackNoRunningDownload) {
  const auto source = run_one_holding_the_next();
  ASSERT_EQ(transfers->prepared.size(), 2u);
  ASSERT_EQ(transfers->asked.size(), 3u) << "the running download is asked while the other is prepared";
  answer_told(source, 0);
  pass(200ms);
  EXPECT_EQ(transfers->completed, std::vector<std::string>{cid(1)}) << "and comes whole meanwhile";
  transfers->let_go(cid(2));
  pass(60ms);
  ASSERT_EQ(transfers->asked.size(), 6u) << "asked once its preparation ended";
  EXPECT_EQ(transfers->asked.back().cid, cid(2));
  EXPECT_EQ(transfers->prepared.size(), 2u) << "each prepared once";
  answer_told(source, 3);
  pass(200ms);
  EXPECT_EQ(transfers->completed, (std::vector<std::string>{cid(1), cid(2)}));
}

// The broad wait hears a preparation end, and the next cycle finds no download running (the one
// that ran was handed to the viewer's lane): the init phase sorts the ended preparation at once,
// rather than waiting, with nothing left to wake it, for another to end.
TEST_F(RunBackgroundLaneTest, APreparationThatEndedIsTakenUpWhenTheLastRunningDownloadLeaves) {
  run_one_holding_the_next();
  ASSERT_EQ(transfers->asked.size(), 3u);
  transfers->let_go(cid(2));
  state.downloads->lanes.express_cids->insert(cid(1));
  pass(60ms);
  const auto running = state.active_downloads->running();
  const auto prepared = running.find(cid(2));
  ASSERT_NE(prepared, running.end());
  EXPECT_FALSE(prepared->second.waiting) << "the one prepared runs, behind the viewer's lane";
}

TEST_F(RunBackgroundLaneTest, ARequestIsServedChunkByChunkAndCompleted) {
  const auto source = p2p::PeerId::random();
  serve_from(source, 3);
  start();
  queue(cid(1), source);
  poll();
  ASSERT_EQ(transfers->prepared.size(), 1u);
  EXPECT_EQ(transfers->prepared[0].peer, source);
  ASSERT_EQ(transfers->asked.size(), 3u);
  answer_every_request(source);
  pass(200ms);
  EXPECT_EQ(transfers->completed, std::vector<std::string>{cid(1)});
  EXPECT_TRUE(state.active_downloads->running().empty());
}

TEST_F(RunBackgroundLaneTest, TheQueuedCountReadsZeroOnceTheLaneIdlesWithAnEmptyQueue) {
  // The request waits out one cycle behind a busy express lane (the completion phase counts it),
  // then admission drops it, the object being on disk, and the lane goes idle.
  transfers->on_disk.insert(cid(1));
  state.downloads->lanes.express_cids->insert(cid(9));
  start();
  queue(cid(1));
  poll();
  EXPECT_EQ(state.active_downloads->background_queued.load(), 1u);
  state.downloads->lanes.express_cids->erase(cid(9));
  pass(100ms);
  EXPECT_TRUE(transfers->prepared.empty());
  EXPECT_EQ(lane_ticks().background_stage.load(), 6u);
  EXPECT_EQ(state.active_downloads->background_queued.load(), 0u);
}

TEST_F(RunBackgroundLaneTest, AGestureEndsTheBroadWaitAtTheNextTickAndTheRequestsOutAreCollectedLater) {
  p2p::testing::LogCapture log;
  const auto source = p2p::PeerId::random();
  serve_from(source, 8);
  start();
  queue(cid(1), source);
  poll();
  ASSERT_EQ(transfers->asked.size(), 8u);
  const std::string line = "[MEDIA-SWARM] Click durante drenaje de fondos — la vuelta cede y activa el gesto";
  pass(90ms);
  EXPECT_TRUE(log.lines_with(line).empty());
  state.downloads->lanes.gesture_flag->store(true);
  pass(10ms);
  EXPECT_EQ(log.lines_with(line).size(), 1u);
  pass(60ms);  // the cycle ends, the next drain takes the flag
  EXPECT_FALSE(state.downloads->lanes.gesture_flag->load());
  EXPECT_EQ(transfers->asked.size(), 8u);  // nothing asked twice
  answer_every_request(source);
  pass(200ms);
  EXPECT_EQ(transfers->completed, std::vector<std::string>{cid(1)});
}

TEST_F(RunBackgroundLaneTest, WhatTheUserOpenedIsServedInWindowsWhileTheForegroundPausesTheLane) {
  p2p::testing::LogCapture log;
  const auto source = p2p::PeerId::random();
  serve_from(source, 3);
  state.media_commands->gestures.record(cid(1), timers->now());
  start();
  queue(cid(1), source);
  poll();
  ASSERT_EQ(transfers->asked.size(), 3u);
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] Starting window: 3 pending chunks, window_size=8, peers=1, cursor=0").size(), 1u);
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] pausa del fondo por primer plano: 0000000000000000 (descarga activa en fondo)")
                .size(),
            1u);
  answer_every_request(source);
  pass(200ms);
  EXPECT_EQ(transfers->completed, std::vector<std::string>{cid(1)});
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] fondo reanudado tras").size(), 1u);  // at the idle wait
}

}  // namespace
}  // namespace corvetail::app::downloads
