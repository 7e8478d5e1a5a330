// The background lane's pause for the foreground: the reason a pass pauses for, the pause's
// start and end lines, what counts as a request in flight, and the stall note.
#include "app/downloads/background/foreground_pause.hpp"

#include <gtest/gtest.h>

#include "app/downloads/background/background_failure.hpp"
#include "app/state/media/media_command_state.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Checks three things in turn: which reason and content id a pause is given, how an optional pause
// is opened and closed, and how long unanswered requests are reported to have waited. The choice
// depends on its arguments and on the fixture's shared state, so an entry put into that state
// affects later calls in the same test. Time moves only when a test advances the timers, which
// makes the expected seconds and milliseconds exact.
class ForegroundPauseTest : public testing::LaneFixture {
 protected:
  std::optional<WantedPause> focus(const AttentionEntries& attention, const std::vector<DownloadJob>& active,
                                   const std::deque<MediaGesture>& queue, const std::set<std::string, std::less<>>& express) {
    return find_foreground_focus(attention, timers->now(), active, queue, express, state);
  }
};

TEST_F(ForegroundPauseTest, TheFirstReasonThatHoldsGivesThePause) {
  const auto now = timers->now();
  // Ages the entries stamped `now` to 60 s, far outside the gesture margin, so the margin cannot
  // be the reason in the checks that use them.
  timers->advance(60s);
  const auto later = timers->now();
  // Three ids with equal instants, each matching one other argument: 3 is the active job, 2 is
  // queued, 1 is express. Only the order of the reasons can decide.
  const AttentionEntries attention{{cid(1), now}, {cid(2), now}, {cid(3), now}};
  std::vector<DownloadJob> active;
  active.push_back(bare_job(cid(3), 2, 1));
  const std::deque<MediaGesture> queue{MediaGesture{own, cid(2)}};
  using Express = std::set<std::string, std::less<>>;

  EXPECT_EQ(focus(attention, active, queue, Express{cid(1)}), (WantedPause{PauseReason::ActiveInBackground, cid(3)}));
  EXPECT_EQ(focus(attention, {}, queue, Express{cid(1)}), (WantedPause{PauseReason::QueuedInBackground, cid(2)}));
  // The express set also holds 9, but 2 has the user's attention and is the one named.
  EXPECT_EQ(focus(attention, {}, {}, Express{cid(9), cid(2)}), (WantedPause{PauseReason::ExpressBusy, cid(2)}));
  // Nothing of the user's in the express lane: its smallest content id.
  EXPECT_EQ(focus({}, {}, {}, Express{cid(9), cid(7)}), (WantedPause{PauseReason::ExpressBusy, cid(7)}));
  EXPECT_EQ(focus({}, {}, {}, {}), std::nullopt);

  // Stays set for the rest of the test. The margin checks below leave id 2 out of their attention,
  // so this entry cannot answer for them.
  state.media_commands->on_demand_in_flight.locked([&](auto& cids) { return cids.insert(cid(2)); });
  EXPECT_EQ(focus(attention, {}, {}, {}), (WantedPause{PauseReason::RequestInFlight, cid(2)}));
  // Gesture margin: at most 4 whole seconds, the latest (the last of equal instants).
  const AttentionEntries margins{{cid(4), later - 4900ms}, {cid(5), later - 2s}, {cid(6), later - 2s}, {cid(8), later}};
  // 4900 ms counts as 4 whole seconds and still holds; 5 s in the next check does not.
  EXPECT_EQ(focus({{cid(4), later - 4900ms}}, {}, {}, {}), (WantedPause{PauseReason::GestureMargin, cid(4)}));
  EXPECT_EQ(focus({{cid(4), later - 5s}}, {}, {}, {}), std::nullopt);
  EXPECT_EQ(focus({margins[1], margins[2]}, {}, {}, {}), (WantedPause{PauseReason::GestureMargin, cid(6)}));
  EXPECT_EQ(focus(margins, {}, {}, {}), (WantedPause{PauseReason::GestureMargin, cid(8)}));
}

TEST_F(ForegroundPauseTest, ARequestInFlightIsAnOnDemandFetchOrADownloadNotBeingVerified) {
  auto& lanes = state.downloads->lanes;
  EXPECT_FALSE(has_request_in_flight(state, cid(1)));
  lanes.lane_cids->insert(cid(1));
  EXPECT_TRUE(has_request_in_flight(state, cid(1)));
  // The id is still in the lane's set here; being verified is what stops it from counting.
  state.verifying_media->insert(cid(1));
  EXPECT_FALSE(has_request_in_flight(state, cid(1)));
  // An on-demand fetch counts even while the same id is being verified.
  state.media_commands->on_demand_in_flight.locked([&](auto& cids) { return cids.insert(cid(1)); });
  EXPECT_TRUE(has_request_in_flight(state, cid(1)));
}

TEST_F(ForegroundPauseTest, ARunningPauseKeepsItsFirstCauseAndTheResumeLineNamesIt) {
  p2p::testing::LogCapture log;
  std::optional<ForegroundPause> pause;
  set_foreground_pause(pause, std::nullopt, timers->now());
  EXPECT_FALSE(pause);
  set_foreground_pause(pause, WantedPause{PauseReason::ExpressBusy, cid(1)}, timers->now());
  timers->advance(1500ms);
  // A different reason and id while the pause runs: neither replaces the first.
  set_foreground_pause(pause, WantedPause{PauseReason::GestureMargin, std::string(64, 'b')}, timers->now());
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->cid, cid(1));
  set_foreground_pause(pause, std::nullopt, timers->now());
  EXPECT_FALSE(pause);
  // Matches the start line without its id, so a second line for the later cause would be counted
  // too.
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] pausa del fondo por primer plano").size(), 1u);
  // The line shows the first 16 characters of the id, which for id 1 are all zeros.
  EXPECT_EQ(log.lines_with("info [MEDIA-SWARM] pausa del fondo por primer plano: 0000000000000000 (exprés ocupado)").size(),
            1u);
  // The 1500 ms run from the first call; a restart at the second cause would give 0 ms.
  EXPECT_EQ(log.lines_with("info [MEDIA-SWARM] fondo reanudado tras 1500 ms de pausa por primer plano (exprés ocupado: "
                           "0000000000000000)")
                .size(),
            1u);
}

TEST_F(ForegroundPauseTest, TheStallNoteSaysHowLongTheOldestRequestWaits) {
  auto& ledger = *state.downloads->ledger;
  EXPECT_EQ(format_stalled_requests_note(ledger, cid(1), timers->now()), " · sin peticiones en el cable");
  const auto source = p2p::PeerId::random();
  ChunkRequestSpec spec{cid(1), 0, 0, kChunkSize, kLaneBackground, kUrgencyBackground, false, false};
  auto opened = ledger.ledger_open_request({source}, spec, timers->now());
  // Must hold before the `std::get` below, which throws on any other alternative.
  ASSERT_TRUE(std::holds_alternative<Opened>(opened));
  EXPECT_EQ(format_stalled_requests_note(ledger, cid(1), timers->now()), " · sin peticiones en el cable");  // not sent
  (void)ledger.ledger_mark_sent(std::get<Opened>(opened).request_id, source, cid(1), 0, kChunkSize, timers->now());
  // 12.7 s is reported as 12: whole seconds, cut and not rounded.
  timers->advance(12700ms);
  EXPECT_EQ(format_stalled_requests_note(ledger, cid(1), timers->now()), " · peticiones sin respuesta desde hace 12 s");
}

}  // namespace
}  // namespace corvetail::app::downloads
