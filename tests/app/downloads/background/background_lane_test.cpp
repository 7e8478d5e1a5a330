// The background lane's cycle, step by step on the hand-driven clock: admission (caps 8 and 10,
// one or two candidates), the outcomes of preparations, chunk requests within the budget and
// the per-download window, stalls, cancels and completions.
#include "app/downloads/background/background_lane.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app/downloads/background/gesture_intake.hpp"
#include "app/downloads/jobs/late_chunk_reply.hpp"
#include "app/downloads/node_lanes.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/sources/park_lift.hpp"
#include "app/downloads/sources/park_requeue.hpp"
#include "core/media/object_names.hpp"

#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class BackgroundLaneTest : public testing::LaneFixture {};

TEST_F(BackgroundLaneTest, AdmitsTwoCandidatesAtATimeOneWithASinglePlaceNoneAtTheCap) {
  struct Case {
    int active;
    std::size_t admitted;
  };
  for (const auto& c : {Case{0, 2}, Case{6, 2}, Case{7, 1}, Case{8, 0}}) {
    TransferFixture::state.downloads->lanes = LaneRecords{};
    BackgroundLane lane(parts());
    activate(lane, 100, c.active);
    for (int n = 0; n < 5; ++n) queue(cid(n));
    drain(lane);
    EXPECT_EQ(lane.fill(timers->now()).size(), c.admitted) << c.active << " active";
  }
}

TEST_F(BackgroundLaneTest, WhatTheUserJustOpenedIsAdmittedUpToTenAndOnlyThat) {
  BackgroundLane lane(parts());
  activate(lane, 100, 8);
  state.media_commands->gestures.record(cid(1), timers->now());
  state.media_commands->gestures.record(cid(3), timers->now());
  timers->advance(6s);  // the gestures no longer make the foreground busy
  queue(cid(1));
  queue(cid(2));
  queue(cid(3));
  drain(lane);
  ASSERT_EQ(lane.queue().front().cid, cid(3));  // fresh gestures go to the front
  const auto first = lane.fill(timers->now());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].cid, cid(3));
  EXPECT_EQ(first[1].cid, cid(1));
  ASSERT_EQ(lane.queue().size(), 1u);
  activate(lane, 200, 2);
  EXPECT_TRUE(lane.fill(timers->now()).empty());  // ten running, and cid(2) is no priority
  EXPECT_EQ(lane.queue().front().cid, cid(2));
}

TEST_F(BackgroundLaneTest, AdmissionDropsWhatMustNotBeDownloadedNow) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1);
  state.downloads->park->park_not_found(cid(2));
  state.verifying_media->insert(cid(3));
  state.verifying_media->insert(cid(4));
  transfers->on_disk.insert(cid(5));
  for (int n = 1; n <= 6; ++n) queue(cid(n));
  queue(cid(6));
  drain(lane);
  // Only cid(6) comes through; its second request is a repeat already tried.
  std::vector<std::string> admitted;
  for (int round = 0; round < 10 && !lane.queue().empty(); ++round) {
    for (const auto& gesture : lane.fill(timers->now())) admitted.push_back(gesture.cid);
  }
  EXPECT_EQ(admitted, std::vector<std::string>{cid(6)});
  EXPECT_FALSE(lane.book().tried.contains(cid(2)));  // a parked one may come back when lifted
}

TEST_F(BackgroundLaneTest, ABusyForegroundOrAGestureHoldsAdmissionBack) {
  BackgroundLane lane(parts());
  queue(cid(1));
  drain(lane);
  state.media_commands->player.note(std::string(64, 'f'), timers->now());
  EXPECT_TRUE(lane.fill(timers->now()).empty());
  timers->advance(16s);
  state.downloads->lanes.gesture_flag->store(true);
  EXPECT_TRUE(lane.fill(timers->now()).empty());
  drain(lane);  // clears the flag
  EXPECT_FALSE(state.downloads->lanes.gesture_flag->load());
  EXPECT_EQ(lane.fill(timers->now()).size(), 1u);
}

// The player's own requests make the foreground busy; the whole video they wait for, asked for
// as the user's, must not wait behind that hold, while the other downloads do.
TEST_F(BackgroundLaneTest, TheVideoThePlayerWaitsForIsAdmittedWhileItsPlayHoldsTheOthersBack) {
  BackgroundLane lane(parts());
  queue(cid(1));
  drain(lane);
  state.media_commands->player.note(cid(2), timers->now());
  state.media_commands->gestures.record(cid(2), timers->now());
  ASSERT_TRUE(offer_background_gesture(state.downloads->lanes, MediaGesture{own, cid(2)}));
  drain(lane);
  const auto admitted = lane.fill(timers->now());
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].cid, cid(2));
  EXPECT_TRUE(lane.fill(timers->now()).empty()) << "the rest waits while the video plays";
  timers->advance(16s);
  drain(lane);
  const auto later = lane.fill(timers->now());
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].cid, cid(1));
}

TEST_F(BackgroundLaneTest, FailedPreparationsAreRetriedSearchedForFetchedWholeOrParked) {
  struct Case {
    std::string text;
    p2p::Duration took;
    std::optional<std::uint64_t> retry_in;
    bool fetched_whole;
  };
  const std::vector<Case> cases{
      {"boom", 3s, 0, false},
      {"boom", 9s, 15, false},
      {"META timed out", 3s, 15, false},
      {"UnsupportedProtocol", 1s, std::nullopt, true},
      {"file too small for chunked transfer, use v1", 1s, std::nullopt, true},
      {"completa y verificándose", 1s, std::nullopt, false},
  };
  for (const auto& c : cases) {
    TransferFixture::state.downloads->lanes = LaneRecords{};
    transfers->fetched_whole.clear();
    BackgroundLane lane(parts());
    const auto now = timers->now();
    lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{c.text})}), c.took, now);
    const auto& retries = lane.book().retries;
    if (c.retry_in) {
      ASSERT_TRUE(retries.contains(cid(1))) << c.text;
      EXPECT_EQ(retries.at(cid(1)).due, now + std::chrono::seconds(*c.retry_in)) << c.text;
    } else {
      EXPECT_FALSE(retries.contains(cid(1))) << c.text;
    }
    EXPECT_EQ(transfers->fetched_whole.size(), c.fetched_whole ? 1u : 0u) << c.text;
  }
  EXPECT_EQ(events_named("media-searching").size(), 3u);
}

// A holder back with many HLS pieces to give: each is too small for the chunks and comes whole,
// outside the ledger's window, so the lane asks one at a time and the chunks of the videos keep
// their share of his link. The next starts once it is here, stopped, or 20 s old; one that old is
// prepared again.
TEST_F(BackgroundLaneTest, ObjectsFetchedWholeAreAskedOneAtATime) {
  BackgroundLane lane(parts());
  for (int n = 1; n <= 5; ++n) {
    lane.settle_init(only(InitOutcome{MediaGesture{own, cid(n)},
                                      tl::unexpected(Error{"file too small for chunked transfer, use v1"})}),
                     1s, timers->now());
  }
  EXPECT_EQ(transfers->fetched_whole, std::vector<std::string>{cid(1)});
  timers->advance(1s);
  drain(lane);
  EXPECT_EQ(transfers->fetched_whole.size(), 1u) << "it is not here yet";
  transfers->on_disk.insert(cid(1));
  drain(lane);
  EXPECT_EQ(transfers->fetched_whole, (std::vector<std::string>{cid(1), cid(2)}));
  state.downloads->lanes.kept_from_background->keep({cid(3)}, core::KeptCause::Stopped, timers->now(), 0);
  timers->advance(20s);
  drain(lane);
  EXPECT_EQ(transfers->fetched_whole, (std::vector<std::string>{cid(1), cid(2), cid(4)}))
      << "the second, 20 s old, is taken for lost; the one stopped while it waited is not asked";
  ASSERT_EQ(lane.queue().size(), 1u);
  EXPECT_EQ(lane.queue().back().cid, cid(2)) << "the one lost is prepared again: whoever had it may be gone";
  EXPECT_EQ(lane.idle_timeout(timers->now()), kWholeFetchLook) << "an idle lane looks again for the next";
}

// What comes whole is asked of the peers connected when it starts: one started while its holder was
// away is asked of him again as soon as he connects, its 20 s counted from then, not left to wait
// out its time with nobody to answer it; once only, so that a link coming and going does not keep
// it from being taken for lost.
TEST_F(BackgroundLaneTest, AWholeFetchStartedWhileItsHolderWasAwayIsAskedAgainWhenHeConnects) {
  BackgroundLane lane(parts());
  for (int n = 1; n <= 2; ++n) {
    lane.settle_init(only(InitOutcome{MediaGesture{own, cid(n)},
                                      tl::unexpected(Error{"file too small for chunked transfer, use v1"})}),
                     1s, timers->now());
  }
  ASSERT_EQ(transfers->fetched_whole, std::vector<std::string>{cid(1)});
  timers->advance(12s);
  tell_holder_back(state.downloads->lanes, p2p::PeerId::random());
  drain(lane);
  EXPECT_EQ(transfers->fetched_whole, (std::vector<std::string>{cid(1), cid(1)})) << "asked again as he connects";
  timers->advance(5s);
  tell_holder_back(state.downloads->lanes, p2p::PeerId::random());
  drain(lane);
  EXPECT_EQ(transfers->fetched_whole.size(), 2u) << "asked again once";
  timers->advance(14s);
  drain(lane);
  EXPECT_EQ(transfers->fetched_whole.size(), 2u) << "19 s since he was asked: still his";
  EXPECT_TRUE(lane.queue().empty());
  timers->advance(1s);
  drain(lane);
  EXPECT_EQ(transfers->fetched_whole, (std::vector<std::string>{cid(1), cid(1), cid(2)}));
  ASSERT_EQ(lane.queue().size(), 1u);
  EXPECT_EQ(lane.queue().back().cid, cid(1)) << "20 s after he was asked, taken for lost";
}

// The HLS pieces of three videos come whole, one at a time: the videos take turns, so that the one
// whose pieces were wanted last still moves within seconds, not once all the others' came.
TEST_F(BackgroundLaneTest, TheVideosPiecesComeWholeInTurn) {
  auto& pieces = *state.downloads->lanes.hls_segment_owners;
  // Video 100's pieces 1-4, video 200's 5-6, video 300's 7-8; 9 is nobody's piece.
  for (int n = 1; n <= 8; ++n) pieces.note(cid(n), {cid(n <= 4 ? 100 : n <= 6 ? 200 : 300), "video/mp4"});
  BackgroundLane lane(parts());
  for (int n = 1; n <= 9; ++n) {
    lane.settle_init(only(InitOutcome{MediaGesture{own, cid(n)},
                                      tl::unexpected(Error{"file too small for chunked transfer, use v1"})}),
                     1s, timers->now());
  }
  for (std::size_t fetched = 1; fetched < 9; ++fetched) {
    ASSERT_EQ(transfers->fetched_whole.size(), fetched);
    transfers->on_disk.insert(transfers->fetched_whole.back());
    drain(lane);
  }
  EXPECT_EQ(transfers->fetched_whole,
            (std::vector<std::string>{cid(1), cid(5), cid(7), cid(9), cid(2), cid(6), cid(8), cid(3), cid(4)}));
}

// While a download small enough to come whole runs, the first two retries of a failing
// preparation also ask every peer for the whole object; a large download, a third attempt or
// no small download leave it to the chunks.
TEST_F(BackgroundLaneTest, AFailingPreparationIsAlsoAskedWholeWhileASmallDownloadRuns) {
  BackgroundLane lane(parts());
  const auto fail = [&](int n) {
    lane.settle_init(only(InitOutcome{MediaGesture{own, cid(n)}, tl::unexpected(Error{"boom"})}), 9s, timers->now());
  };
  fail(1);
  EXPECT_TRUE(transfers->retried_whole.empty()) << "nothing runs";
  activate(lane, 100, 1, 6);  // 12 MiB
  fail(2);
  EXPECT_TRUE(transfers->retried_whole.empty()) << "only a download too large to come whole runs";
  activate(lane, 200, 1, 5);  // 10 MiB exactly
  fail(1);
  for (int attempt = 1; attempt <= 3; ++attempt) fail(3);
  EXPECT_EQ(transfers->retried_whole, (std::vector<std::string>{cid(1), cid(3), cid(3)}));

  timers->advance(91s);  // both downloads stall and leave the lane
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_TRUE(lane.active().empty());
  fail(4);
  EXPECT_EQ(transfers->retried_whole.size(), 3u) << "the small download no longer runs";
}

TEST_F(BackgroundLaneTest, NobodyNearHoldsItASearchRunsThenItIsParked) {
  BackgroundLane lane(parts());
  const auto not_found = [&] {
    lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"ALL_PEERS_NOT_FOUND (tried 3)"})}),
                     1s, timers->now());
  };
  not_found();
  ASSERT_EQ(transfers->watched, std::vector<std::string>{cid(1)});
  not_found();  // while the search runs nothing changes
  EXPECT_EQ(transfers->watched.size(), 1u);
  EXPECT_FALSE(state.downloads->park->is_parked_not_found(cid(1)));

  // The search found one provider: asked first, the download queued again.
  const auto provider = p2p::PeerId::random();
  ASSERT_TRUE(transfers->report_to->try_send(ProviderReport{cid(1), "ALL_PEERS_NOT_FOUND (tried 3)", {provider}}));
  drain(lane);
  ASSERT_EQ(lane.queue().size(), 1u);
  EXPECT_EQ(lane.queue().front(), (MediaGesture{provider, cid(1)}));

  not_found();  // the second time parks it
  EXPECT_TRUE(state.downloads->park->is_parked_not_found(cid(1)));
  const auto searching = events_named("media-searching");
  ASSERT_EQ(searching.size(), 1u);
  const auto payload = nlohmann::json::parse(searching[0]);
  EXPECT_EQ(payload["phase"], "not_found");
  EXPECT_EQ(payload["next_retry_secs"], 1200);
}

TEST_F(BackgroundLaneTest, ASearchThatFindsNobodyParks) {
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"ALL_PEERS_NOT_FOUND (tried 1)"})}),
                   1s, timers->now());
  ASSERT_TRUE(transfers->report_to->try_send(ProviderReport{cid(1), "ALL_PEERS_NOT_FOUND (tried 1)", {}}));
  drain(lane);
  EXPECT_TRUE(state.downloads->park->is_parked_not_found(cid(1)));
  EXPECT_TRUE(lane.queue().empty());
}

TEST_F(BackgroundLaneTest, RequestsStayWithinTheWindowPerSourceAndTheLaneBudget) {
  struct Case {
    std::size_t sources;
    std::uint64_t other_in_flight;
    std::size_t asked;
  };
  for (const auto& c : {Case{1, 0, 8}, Case{2, 0, 16}, Case{4, 0, 16}, Case{1, 12, 4}, Case{1, 16, 0}}) {
    TransferFixture::state.downloads->lanes = LaneRecords{};
    state.downloads->ledger = std::make_shared<ChunkLedger>(timers->now(), state.downloads->ledger->tuning());
    transfers->asked.clear();
    BackgroundLane lane(parts());
    auto& ledger = *state.downloads->ledger;
    const auto other = p2p::PeerId::random();
    for (std::uint64_t i = 0; i < c.other_in_flight; ++i) {
      ChunkRequestSpec spec{cid(99), i, i * kChunkSize, kChunkSize, kLaneBackground, kUrgencyBackground, false, false};
      ASSERT_TRUE(std::holds_alternative<Opened>(ledger.ledger_open_request({other}, spec, timers->now())));
    }
    activate(lane, 1, 1, 40, c.sources);
    lane.transfer(timers->now());
    EXPECT_EQ(transfers->asked.size(), c.asked) << c.sources << " sources, " << c.other_in_flight << " in flight";
  }
}

// A holder back with three videos to give and room for one request: the room goes to the video
// asked longest ago, however many passes come between two replies (here three, as many as the
// videos, when a plain rotation would give it to the same one each time).
TEST_F(BackgroundLaneTest, RoomForOneRequestGoesToTheDownloadAskedLongestAgo) {
  BackgroundLane lane(parts());
  auto& ledger = *state.downloads->ledger;
  const auto other = p2p::PeerId::random();
  for (std::uint64_t i = 0; i < 15; ++i) {
    ChunkRequestSpec spec{cid(99), i, i * kChunkSize, kChunkSize, kLaneBackground, kUrgencyBackground, false, false};
    ASSERT_TRUE(std::holds_alternative<Opened>(ledger.ledger_open_request({other}, spec, timers->now())));
  }
  activate(lane, 1, 3, 40);
  std::set<std::string> served;
  for (int round = 0; round < 3; ++round) {
    lane.transfer(timers->now());
    ASSERT_EQ(transfers->asked.size(), static_cast<std::size_t>(round + 1)) << "one request fits the lane's budget";
    lane.transfer(timers->now());
    lane.transfer(timers->now());
    auto& asked = transfers->asked.back();
    served.insert(asked.cid);
    ledger.ledger_mark_sent(asked.opened.request_id, asked.opened.source, asked.cid, asked.offset, asked.length,
                            timers->now());
    timers->advance(1s);
    ASSERT_TRUE(ledger.ledger_on_reply(asked.opened.request_id, asked.length, timers->now(), false));
  }
  EXPECT_EQ(served, (std::set<std::string>{cid(1), cid(2), cid(3)})) << "each video had its turn";
}

// A segment the player waits for comes from peers over the same uplinks as the lane's chunks:
// while it does, the lane asks nothing of that download (the rest goes on) and the wait is no
// stall; once the piece is there the download's chunks are asked at the next pass.
TEST_F(BackgroundLaneTest, WhileThePlayerWaitsForAPieceOfADownloadItsChunksWaitAndDoNotStall) {
  bool waiting = true;
  state.downloads->lanes.player_waits->publish([&](std::string_view video) { return waiting && video == cid(1); });
  BackgroundLane lane(parts());
  activate(lane, 1, 2, 4, 1);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_EQ(transfers->asked.size(), 4u);
  for (const auto& asked : transfers->asked) EXPECT_EQ(asked.cid, cid(2));
  timers->advance(100s);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_EQ(lane.active().size(), 1u) << "the other download, unanswered, stalled";
  EXPECT_EQ(lane.active().at(0).cid, cid(1)) << "the wait is no stall";
  EXPECT_EQ(transfers->asked.size(), 4u);

  waiting = false;
  lane.transfer(timers->now());
  ASSERT_EQ(transfers->asked.size(), 8u);
  EXPECT_EQ(transfers->asked.back().cid, cid(1));
}

TEST_F(BackgroundLaneTest, ADownloadWithoutProgressFor91sIsRetriedAfterItsBackoff) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1, 4, 1);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  timers->advance(90s);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_EQ(lane.active().size(), 1u);
  timers->advance(1s);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  EXPECT_TRUE(lane.active().empty());
  EXPECT_FALSE(state.downloads->lanes.lane_cids->contains(cid(1)));
  ASSERT_TRUE(lane.book().retries.contains(cid(1)));
  EXPECT_EQ(lane.book().retries.at(cid(1)).due, timers->now() + 15s);
  const auto payload = nlohmann::json::parse(events_named("media-searching").at(0));
  EXPECT_EQ(payload["phase"], "stuck");
}

// However long a rescue took, the sources it brings get the whole stall window.
TEST_F(BackgroundLaneTest, ARescuesTimeIsNoStall) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1, 4, 0);
  lane.transfer(timers->now());
  ASSERT_EQ(spawned.size(), 1u) << "a download without sources is rescued";
  timers->advance(100s);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_EQ(lane.active().size(), 1u) << "not judged stalled while its rescue runs";

  ASSERT_TRUE(lane.rescues().results.first.try_send(RescueResult{cid(1), {p2p::PeerId::random()}, {}, {}, {}, 100s}));
  drain(lane);
  ASSERT_EQ(lane.active().size(), 1u);
  ASSERT_EQ(lane.active().front().sources.size(), 1u);
  timers->advance(1s);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_EQ(lane.active().size(), 1u) << "the new source gets its chance before any stall";
  timers->advance(91s);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  EXPECT_TRUE(lane.active().empty()) << "silent since the rescue: stalled";
}

// A reply that stopped on its way (its connection went silent while another to the source still
// works) held the broad pass, and the download, until the request's 75 s limit. Past its due
// time its source's connections are echo-checked, at most once per 30 s while it stays overdue;
// a source that answered in time, or whose requests are not on the wire yet, is left alone.
TEST_F(BackgroundLaneTest, ASourceWhoseRequestIsOverdueHasItsConnectionsEchoChecked) {
  BackgroundLane lane(parts());
  activate(lane, 1, 3, 2, 1);
  lane.transfer(timers->now());
  ASSERT_EQ(transfers->asked.size(), 6u);
  auto& ledger = *state.downloads->ledger;
  const auto source_of = [&](int n) { return lane.active()[static_cast<std::size_t>(n - 1)].sources.front(); };
  p2p::Duration timeout = p2p::Duration::max();
  for (const auto& asked : transfers->asked) {
    if (asked.cid == cid(3)) continue;  // still queued in the network task
    ledger.ledger_mark_sent(asked.opened.request_id, asked.opened.source, asked.cid, asked.offset, asked.length,
                            timers->now());
    timeout = std::min(timeout, asked.opened.timeout);
  }
  const auto probes = [&] {
    std::vector<p2p::PeerId> asked;
    while (auto command = commands.try_recv()) {
      if (auto* probe = std::get_if<command::ProbeConnection>(&command->value)) asked.push_back(probe->peer);
    }
    return asked;
  };
  timers->advance(timeout / 2);
  for (const auto& asked : transfers->asked) {
    if (asked.cid == cid(2)) (void)ledger.ledger_on_reply(asked.opened.request_id, asked.length, timers->now(), true);
  }
  timers->advance(timeout - timeout / 2 - 1ms);
  (void)lane.tick(timers->now());
  EXPECT_TRUE(probes().empty()) << "in time";

  timers->advance(1ms);
  (void)lane.tick(timers->now());
  EXPECT_EQ(probes(), std::vector<p2p::PeerId>{source_of(1)});
  timers->advance(29s);
  (void)lane.tick(timers->now());
  EXPECT_TRUE(probes().empty()) << "asked once per 30 s";
  timers->advance(1s);
  (void)lane.tick(timers->now());
  EXPECT_EQ(probes(), std::vector<p2p::PeerId>{source_of(1)}) << "still overdue";
}

TEST_F(BackgroundLaneTest, ACancelledDownloadLeavesInTheSameCycleWithOneLine) {
  p2p::testing::LogCapture log;
  BackgroundLane lane(parts());
  activate(lane, 1, 2);
  state.downloads->lanes.cancel_requests->insert(cid(1));
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_EQ(lane.active().size(), 1u);
  EXPECT_EQ(lane.active()[0].cid, cid(2));
  EXPECT_FALSE(state.downloads->lanes.lane_cids->contains(cid(1)));
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] Cancelled download for 0000000000000000").size(), 1u);
}

// The budget has room for two of the three: the one asked longest ago goes first, then the
// others in an order that moves on each cycle.
TEST_F(BackgroundLaneTest, TheDownloadVisitedFirstMovesOnEachCycle) {
  BackgroundLane lane(parts());
  activate(lane, 1, 3, 40, 1);
  std::vector<std::string> first;
  for (int cycle = 0; cycle < 3; ++cycle) {
    transfers->asked.clear();
    state.downloads->ledger = std::make_shared<ChunkLedger>(timers->now(), state.downloads->ledger->tuning());
    lane.transfer(timers->now());
    ASSERT_FALSE(transfers->asked.empty());
    first.push_back(transfers->asked.front().cid);
  }
  EXPECT_EQ(first, (std::vector<std::string>{cid(2), cid(1), cid(2)}));
}

class BackgroundLaneOnDiskTest : public testing::LaneOnDiskFixture {};

// The completion may hand the download back (its file failed its hash): the lane admits it again
// without first going idle.
TEST_F(BackgroundLaneOnDiskTest, EveryChunkAnsweredHandsTheDownloadToItsCompletion) {
  BackgroundLane lane(parts());
  const auto total = kChunkSize + 5;
  queue(cid(1));
  drain(lane);
  ASSERT_EQ(lane.fill(timers->now()).size(), 1u);
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, part_job(cid(1), total)}), {}, timers->now());
  lane.transfer(timers->now());
  ASSERT_EQ(transfers->asked.size(), 2u);
  for (auto& asked : transfers->asked) {
    ChunkTaskResult result{asked.cid, asked.chunk, asked.opened.source,
                           ChunkOutcome{chunk_outcome::Data{Bytes(asked.length, 7)}}};
    lane.apply_chunk_result(std::move(result), timers->now());
  }
  EXPECT_TRUE(lane.in_flight().empty());
  lane.complete(timers->now());
  EXPECT_EQ(transfers->completed, std::vector<std::string>{cid(1)});
  EXPECT_TRUE(lane.active().empty());
  ASSERT_TRUE(state.downloads->lanes.demotions->sender.try_send(Demotion{MediaGesture{source, cid(1)}, std::nullopt}));
  drain(lane);
  const auto again = lane.fill(timers->now());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].cid, cid(1));
}

// A download the express lane gave back may still have pieces of chunks out; answered late, they
// wait in the ledger's reserve and are worth as much to the background lane.
TEST_F(BackgroundLaneOnDiskTest, LatePiecesOfADemotedDownloadFillTheirChunkAndKeepTheSource) {
  BackgroundLane lane(parts());
  const auto total = 3 * kChunkSize;
  const auto piece = kChunkSize / 8;
  for (std::uint64_t offset = 0; offset < kChunkSize; offset += piece) {
    keep_late_chunk_reply(*state.downloads->ledger, cid(1), offset, piece, source, Bytes(piece, 7), kLaneExpress,
                          timers->now());
  }
  lane.settle_init(only(InitOutcome{MediaGesture{source, cid(1)}, part_job(cid(1), total)}), {}, timers->now());
  ASSERT_EQ(lane.active().size(), 1u);
  const auto& job = lane.active().front();
  EXPECT_EQ(job.chunk_bitmap, (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(job.sources, std::vector<p2p::PeerId>{source});
  lane.transfer(timers->now());
  std::vector<std::uint64_t> asked;
  for (const auto& request : transfers->asked) asked.push_back(request.chunk);
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(BackgroundLaneOnDiskTest, AReplyOfADownloadTheExpressLaneHoldsGoesThere) {
  BackgroundLane lane(parts());
  auto replies = *state.downloads->lanes.express_replies->take_receiver();
  state.downloads->lanes.express_cids->insert(cid(6));
  lane.apply_chunk_result(ChunkTaskResult{cid(6), 3, source, ChunkOutcome{chunk_outcome::Failed{"x"}}}, timers->now());
  auto forwarded = replies.try_recv();
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->chunk_index, 3u);
  // No outcome: the express lane had it already; nothing else happens.
  lane.apply_chunk_result(ChunkTaskResult{cid(6), 4, source, std::nullopt}, timers->now());
  EXPECT_FALSE(replies.try_recv());
}

TEST_F(BackgroundLaneTest, DownloadsTheExpressLaneTookLeaveWithTheirBytes) {
  BackgroundLane lane(parts());
  activate(lane, 1, 3);
  state.downloads->lanes.express_cids->insert(cid(1));
  state.downloads->lanes.express_cids->insert(cid(3));
  drain(lane);
  ASSERT_EQ(lane.active().size(), 1u);
  EXPECT_EQ(lane.active()[0].cid, cid(2));
}

TEST_F(BackgroundLaneTest, ADueRetryIsQueuedAgainWithOneEvent) {
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"META timed out"})}), 1s,
                   timers->now());
  events.clear();
  timers->advance(14s);
  drain(lane);
  EXPECT_TRUE(lane.queue().empty());
  EXPECT_EQ(lane.idle_timeout(timers->now()), 1s);
  timers->advance(1s);
  drain(lane);
  ASSERT_EQ(lane.queue().size(), 1u);
  const auto retry = events_named("media-searching");
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(retry[0])["phase"], "retry");
  EXPECT_EQ(lane.idle_timeout(timers->now()), kIdleWait);
}

// The holder of what waits out its retries connects again: all of it is queued at once, and what
// waits for another peer keeps its backoff. Queued again, a download listed as its own goes ahead
// of the first HLS piece waiting, whatever the order of their ids or of their retries; a piece
// goes at the back.
TEST_F(BackgroundLaneTest, WhatWaitsForAHolderIsQueuedOnceHeConnectsAheadOfThePiecesWaiting) {
  const auto holder = p2p::PeerId::random();
  const auto other = p2p::PeerId::random();
  auto& pieces = *state.downloads->lanes.hls_segment_owners;
  pieces.note(cid(1), {cid(2), "video/mp4"});
  pieces.note(cid(4), {cid(5), "video/mp4"});
  BackgroundLane lane(parts());
  const auto unreachable = [&](int n, const p2p::PeerId& peer) {
    lane.settle_init(only(InitOutcome{MediaGesture{peer, cid(n)},
                                      tl::unexpected(Error{"no peer has file (tried 1): v2 outbound failure: DialFailure"})}),
                     9s, timers->now());
  };
  unreachable(1, holder);  // the video's piece
  unreachable(2, holder);  // the video
  unreachable(3, other);
  ASSERT_EQ(lane.book().retries.size(), 3u);
  timers->advance(5s);
  queue(cid(4));  // another video's piece, queued meanwhile
  queue(cid(6));
  drain(lane);
  tell_holder_back(state.downloads->lanes, holder);
  drain(lane);
  std::vector<std::string> queued;
  for (const auto& gesture : lane.queue()) queued.push_back(gesture.cid);
  EXPECT_EQ(queued, (std::vector<std::string>{cid(2), cid(4), cid(6), cid(1)}));
  EXPECT_EQ(lane.queue()[0].peer, holder);
  EXPECT_TRUE(lane.book().retries.contains(cid(3)));
}

// A holder just back may not have at hand what he holds (his program rebuilds an HLS piece on its
// first ask): his "not found" to what was asked because he came back is asked of him again 5 s
// later, twice, listed meanwhile as waiting for its turn ("en cola": he is there); only the third
// one goes the usual way, a provider search. What was not asked on his return searches at once.
TEST_F(BackgroundLaneTest, WhatAHolderBackSaysHeLacksIsAskedOfHimAgainTwiceBeforeASearch) {
  const auto holder = p2p::PeerId::random();
  BackgroundLane lane(parts());
  const auto settle = [&](int n, const char* text, p2p::Duration took = 1s) {
    lane.settle_init(only(InitOutcome{MediaGesture{holder, cid(n)}, tl::unexpected(Error{text})}), took, timers->now());
  };
  settle(1, "no peer has file (tried 1): v2 outbound failure: DialFailure", 9s);  // its retry 15 s away
  timers->advance(5s);
  tell_holder_back(state.downloads->lanes, holder);
  drain(lane);
  ASSERT_EQ(lane.queue().size(), 1u);
  for (int ask = 1; ask <= 2; ++ask) {
    SCOPED_TRACE(ask);
    ASSERT_EQ(lane.fill(timers->now()).size(), 1u);
    settle(1, "ALL_PEERS_NOT_FOUND (tried 1)");
    EXPECT_TRUE(transfers->watched.empty()) << "no provider search yet";
    EXPECT_FALSE(state.downloads->park->is_parked_not_found(cid(1)));
    ASSERT_TRUE(lane.book().retries.contains(cid(1)));
    EXPECT_EQ(lane.book().retries.at(cid(1)).due, timers->now() + 5s);
    EXPECT_EQ(lane.book().retries.at(cid(1)).peer, holder);
    const auto listed = state.active_downloads->waiting_entry(cid(1));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->awaits, Awaits::Turn);
    timers->advance(5s);
    drain(lane);
    ASSERT_EQ(lane.queue().size(), 1u) << "asked of him again";
    EXPECT_EQ(lane.queue().front(), (MediaGesture{holder, cid(1)}));
  }
  ASSERT_EQ(lane.fill(timers->now()).size(), 1u);
  settle(1, "ALL_PEERS_NOT_FOUND (tried 1)");
  EXPECT_EQ(transfers->watched, std::vector<std::string>{cid(1)});
  EXPECT_FALSE(lane.book().retries.contains(cid(1)));

  queue(cid(2), holder);
  drain(lane);
  ASSERT_EQ(lane.fill(timers->now()).size(), 1u);
  settle(2, "ALL_PEERS_NOT_FOUND (tried 1)");
  EXPECT_EQ(transfers->watched, (std::vector<std::string>{cid(1), cid(2)})) << "not asked on his return";
}

// Failed five times while its holder was away, a download asked of him on his return counts its
// failures from none: his answer lost on a busy link ("Timeout", as the request's own failure
// words it) is asked again after the first backoff, 15 s, not the longest, 120 s, and its row
// waits for its turn meanwhile, not for someone to hold it.
TEST_F(BackgroundLaneTest, AFailureAfterItsHoldersReturnCountsFromNoneAndHisTimeoutIsAWaitForATurn) {
  const auto holder = p2p::PeerId::random();
  BackgroundLane lane(parts());
  const auto settle = [&](const char* text) {
    lane.settle_init(only(InitOutcome{MediaGesture{holder, cid(1)}, tl::unexpected(Error{text})}), 10s, timers->now());
  };
  for (int away = 1; away <= 5; ++away) settle("no peer has file (tried 1): v2 outbound failure: DialFailure");
  ASSERT_EQ(lane.book().attempts.at(cid(1)).failures, 5u);
  timers->advance(5s);
  tell_holder_back(state.downloads->lanes, holder);
  drain(lane);
  ASSERT_EQ(lane.fill(timers->now()).size(), 1u);
  settle("no peer has file (tried 1): v2 outbound failure: Timeout");
  ASSERT_TRUE(lane.book().retries.contains(cid(1)));
  EXPECT_EQ(lane.book().retries.at(cid(1)).due, timers->now() + 15s);
  const auto listed = state.active_downloads->waiting_entry(cid(1));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->awaits, Awaits::Turn);
}

TEST_F(BackgroundLaneTest, ARetryDueWhileInTheBackgroundWaits) {
  state.downloads->lanes.network_cost->mode.store(1);
  state.foreground = std::make_shared<ForegroundFlag>(GatingMode::Shared, true);
  state.foreground->set_foreground(false);
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"boom"})}), 1s, timers->now());
  ASSERT_TRUE(lane.book().retries.contains(cid(1)));
  EXPECT_TRUE(lane.book().attempts.empty());  // deferred: not counted
  timers->advance(1s);
  drain(lane);
  EXPECT_TRUE(lane.queue().empty());
  EXPECT_EQ(lane.idle_timeout(timers->now()), kIdleWait);
  state.foreground->set_foreground(true);
  drain(lane);
  EXPECT_EQ(lane.queue().size(), 1u);
}

TEST_F(BackgroundLaneTest, ASeekMovesTheCursorAndAPlayingVideoGoesToTheExpressLane) {
  BackgroundLane lane(parts());
  activate(lane, 1, 1, 10, 1);
  auto& lanes = state.downloads->lanes;
  auto express = *lanes.express_gestures->take_receiver();
  struct Case {
    std::uint64_t offset;
    std::uint64_t cursor;
  };
  for (const auto& c : {Case{5'000'000, 2}, Case{100 * kChunkSize, 9}, Case{0, 0}}) {
    ASSERT_TRUE(lanes.background_seeks->sender.try_send(SeekTarget{cid(1), c.offset}));
    drain(lane);
    EXPECT_EQ(lane.active().at(0).first_missing, c.cursor) << c.offset;
  }
  EXPECT_FALSE(express.try_recv());
  const auto source = lane.active().at(0).sources.at(0);
  state.media_commands->player.note(cid(1), timers->now());
  ASSERT_TRUE(lanes.background_seeks->sender.try_send(SeekTarget{cid(1), 3 * kChunkSize}));
  drain(lane);
  EXPECT_TRUE(lanes.express_cids->contains(cid(1)));
  EXPECT_EQ(express.try_recv(), (MediaGesture{source, cid(1)}));
  EXPECT_TRUE(lane.active().empty());  // the express lane holds it now
}

TEST_F(BackgroundLaneTest, ASeekIntoADownloadWaitingForItsRetryStartsItNow) {
  p2p::testing::LogCapture log;
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"META timed out"})}), 1s,
                   timers->now());
  timers->advance(5s);
  ASSERT_TRUE(state.downloads->lanes.background_seeks->sender.try_send(SeekTarget{cid(1), 0}));
  drain(lane);
  ASSERT_EQ(lane.queue().size(), 1u);
  EXPECT_FALSE(lane.book().retries.contains(cid(1)));
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] 0000000000000000 en reintento: el salto la reactiva ya (quedaban 10.0 s, "
                           "intento 1)")
                .size(),
            1u);
}

TEST_F(BackgroundLaneTest, APurgeWinsOverAdmissionAndACancelledDownloadsFilesGoWhenItLeaves) {
  p2p::testing::LogCapture log;
  auto built = parts();
  built.account = folder.path();
  BackgroundLane lane(std::move(built));
  const auto write_partial = [&](const std::string& id) {
    const auto part = core::part_file_path(folder.path(), id);
    std::filesystem::create_directories(part.parent_path());
    std::ofstream(part, std::ios::binary) << std::string(700, 'x');
    std::ofstream(partmeta_path(folder.path(), id)) << "{}";
  };
  auto& lanes = state.downloads->lanes;
  write_partial(cid(1));
  ASSERT_TRUE(lanes.purge_requests->record(cid(1), timers->now()));
  queue(cid(1));
  drain(lane);
  EXPECT_TRUE(lane.fill(timers->now()).empty());
  EXPECT_FALSE(std::filesystem::exists(core::part_file_path(folder.path(), cid(1))));
  EXPECT_FALSE(std::filesystem::exists(partmeta_path(folder.path(), cid(1))));

  activate(lane, 2, 1);
  write_partial(cid(2));
  ASSERT_TRUE(lanes.purge_requests->record(cid(2), timers->now()));
  lanes.cancel_requests->insert(cid(2));
  lane.transfer(timers->now());
  EXPECT_TRUE(std::filesystem::exists(core::part_file_path(folder.path(), cid(2))));  // still held
  lane.complete(timers->now());
  EXPECT_TRUE(lane.active().empty());
  EXPECT_FALSE(std::filesystem::exists(core::part_file_path(folder.path(), cid(2))));
  EXPECT_EQ(log.lines_with("[MEDIA-PURGE]").size(), 2u);
  EXPECT_FALSE(lanes.purge_requests->contains(cid(2)));
}

// What a storage clean-up removed is not fetched back by the lane, whoever queued it (a received
// message's wish, a prefetch, a retry); the user opening it (an express request) lifts the mark,
// and its hand-over to this lane then goes through. A background request lifts nothing.
TEST_F(BackgroundLaneTest, WhatACleanUpRemovedStaysOutUntilTheUserOpensIt) {
  BackgroundLane lane(parts());
  NodeLanes node(state.downloads->lanes, [this] { return folder.path(); }, timers);
  node.keep_from_background({cid(1), cid(2), "../x"}, core::KeptCause::Stopped);
  EXPECT_FALSE(state.downloads->lanes.kept_from_background->contains("../x"));
  node.background(LaneRequest{p2p::PeerId::random(), cid(1)});
  queue(cid(2));
  queue(cid(3));
  drain(lane);
  const auto first = lane.fill(timers->now());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].cid, cid(3));
  EXPECT_TRUE(lane.queue().empty()) << "the removed ones leave the queue";

  node.express(LaneRequest{p2p::PeerId::random(), cid(2)});
  queue(cid(2));  // the express lane hands the download over
  drain(lane);
  const auto second = lane.fill(timers->now());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].cid, cid(2));
  EXPECT_TRUE(state.downloads->lanes.kept_from_background->contains(cid(1)));
}

// A clean-up removes what this lane is fetching while the express lane, running the same
// download until this lane hands it over, meets the cancel mark first: the download leaves this
// lane all the same, whether the lane serves everything at once or one window at a time, and none
// of its chunks is asked for again; the other download goes on.
TEST_F(BackgroundLaneTest, ADownloadACleanUpRemovedLeavesThoughTheExpressLaneTookItsCancel) {
  for (const bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "one window at a time" : "everything at once");
    state.downloads->lanes = LaneRecords{};
    state.downloads->ledger = std::make_shared<ChunkLedger>(timers->now(), state.downloads->ledger->tuning());
    transfers->asked.clear();
    BackgroundLane lane(parts());
    NodeLanes node(state.downloads->lanes, [this] { return folder.path(); }, timers);
    activate(lane, 1, 2);
    node.keep_from_background({cid(1)}, core::KeptCause::Stopped);
    if (focused) {
      state.media_commands->gestures.record(cid(1), timers->now());
      state.media_commands->gestures.record(cid(2), timers->now());
      ASSERT_TRUE(lane.begin_transfer(timers->now()));
      EXPECT_FALSE(lane.open_window(0, timers->now()));
      EXPECT_TRUE(lane.open_window(1, timers->now()));
    } else {
      lane.transfer(timers->now());
    }
    lane.complete(timers->now());
    ASSERT_EQ(lane.active().size(), 1u);
    EXPECT_EQ(lane.active()[0].cid, cid(2));
    EXPECT_TRUE(std::none_of(transfers->asked.begin(), transfers->asked.end(), [](const auto& asked) { return asked.cid == cid(1); }));
    EXPECT_TRUE(std::any_of(transfers->asked.begin(), transfers->asked.end(), [](const auto& asked) { return asked.cid == cid(2); }));
  }
}

// The user stops a video while this lane prepares it and its pieces: a piece too small for chunks
// is not asked whole of every peer, a failed preparation is not retried, and a prepared job does
// not start, its files going with it.
TEST_F(BackgroundLaneTest, WhatTheUserStopsWhileItIsPreparedIsNotFetchedByWhatThePreparationBrought) {
  auto built = parts();
  built.account = folder.path();
  BackgroundLane lane(std::move(built));
  NodeLanes node(state.downloads->lanes, [this] { return folder.path(); }, timers);
  const auto part = core::part_file_path(folder.path(), cid(3));
  std::filesystem::create_directories(part.parent_path());
  std::ofstream(part, std::ios::binary) << std::string(700, 'x');
  node.keep_from_background({cid(1), cid(2), cid(3)}, core::KeptCause::Stopped);
  std::vector<InitOutcome> outcomes;
  outcomes.push_back(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"file too small for chunked transfer, use v1"})});
  outcomes.push_back(InitOutcome{MediaGesture{own, cid(2)}, tl::unexpected(Error{"META timed out"})});
  outcomes.push_back(InitOutcome{MediaGesture{own, cid(3)}, bare_job(cid(3), 4, 1)});
  lane.settle_init(std::move(outcomes), 1s, timers->now());
  EXPECT_TRUE(transfers->fetched_whole.empty());
  EXPECT_TRUE(lane.book().retries.empty());
  EXPECT_TRUE(lane.active().empty());
  EXPECT_FALSE(state.downloads->lanes.lane_cids->contains(cid(3)));
  EXPECT_FALSE(std::filesystem::exists(part));
  lane.transfer(timers->now());
  EXPECT_TRUE(transfers->asked.empty());
}

// What the board lists of one download, the waiting ones too; none when it lists nothing.
std::optional<RunningDownload> listed(const AppState& state, const std::string& cid) {
  const auto board = state.active_downloads->running();
  const auto found = board.find(cid);
  return found == board.end() ? std::nullopt : std::optional<RunningDownload>(found->second);
}

// Its only holder quits while the lane fetches it: its row says it looks for one from the first
// request that failed, that nobody has it once a rescue found none, and goes back to its progress
// as soon as the holder sends again.
TEST_F(BackgroundLaneOnDiskTest, ADownloadWhoseHolderWentSaysWhatItWaitsForUntilItComesBack) {
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{source, cid(1)}, part_job(cid(1), 4 * kChunkSize)}), {}, timers->now());
  lane.transfer(timers->now());
  ASSERT_GE(transfers->asked.size(), 2u);
  const auto awaits = [&] {
    lane.complete(timers->now());
    return listed(state, cid(1)).value().awaits;
  };
  EXPECT_EQ(awaits(), Awaits::Turn) << "fetching";
  auto answer = [&](std::size_t at, ChunkOutcome outcome) {
    auto& asked = transfers->asked.at(at);
    lane.apply_chunk_result(ChunkTaskResult{asked.cid, asked.chunk, source, std::move(outcome)}, timers->now());
  };
  answer(0, ChunkOutcome{chunk_outcome::Failed{"chunk request failed"}});
  EXPECT_EQ(awaits(), Awaits::Search) << "its holder's request failed: it looks for one";
  EXPECT_FALSE(listed(state, cid(1))->waiting) << "still the lane's download";
  ASSERT_TRUE(lane.rescues().results.first.try_send(RescueResult{cid(1), {}, {}, {}, {}, 1s}));
  drain(lane);
  EXPECT_EQ(awaits(), Awaits::Source) << "a rescue found nobody";
  answer(1, ChunkOutcome{chunk_outcome::Data{Bytes(kChunkSize, 7)}});
  EXPECT_EQ(awaits(), Awaits::Turn) << "the holder sends again";
}

// Its holder still away when its retry comes, the download is taken up again with him as the
// source it remembers, unasked: its row goes on saying that it looks for a holder, never a bare
// progress, until he sends. Taken up because he connected again, or with a source its preparation
// just heard from, it waits for its turn and then fetches: he is there.
TEST_F(BackgroundLaneOnDiskTest, ADownloadTakenUpAgainWhileItsHolderIsAwayLooksForHimUntilHeSends) {
  struct Case {
    const char* what;
    bool back;
    bool remembered;
    Awaits queued;
    Awaits running;
  };
  const Case cases[] = {{"its retry comes due, its source remembered", false, true, Awaits::Search, Awaits::Search},
                        {"its retry comes due, its source asked again", false, false, Awaits::Search, Awaits::Turn},
                        {"its holder connects again", true, true, Awaits::Turn, Awaits::Turn}};
  for (int n = 1; const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = cid(n++);
    state.downloads->lanes = LaneRecords{};
    state.active_downloads = std::make_shared<ActiveDownloadBoard>();
    use_ledger(true);
    transfers->asked.clear();
    BackgroundLane lane(parts());
    auto first = part_job(id, 4 * kChunkSize);
    first.last_progress_at = timers->now();
    lane.settle_init(only(InitOutcome{MediaGesture{source, id}, std::move(first)}), {}, timers->now());
    lane.transfer(timers->now());
    auto answer = [&](std::size_t at, ChunkOutcome outcome) {
      auto& asked = transfers->asked.at(at);
      lane.apply_chunk_result(ChunkTaskResult{asked.cid, asked.chunk, source, std::move(outcome)}, timers->now());
    };
    answer(0, ChunkOutcome{chunk_outcome::Failed{"chunk request failed"}});
    lane.complete(timers->now());
    ASSERT_EQ(listed(state, id)->awaits, Awaits::Search);
    timers->advance(91s);
    lane.transfer(timers->now());
    lane.complete(timers->now());
    ASSERT_TRUE(lane.book().retries.contains(id)) << "stalled";
    EXPECT_EQ(listed(state, id)->awaits, Awaits::Holder);

    if (c.back) {
      timers->advance(5s);
      tell_holder_back(state.downloads->lanes, source);
    } else {
      timers->advance(15s);
    }
    drain(lane);
    ASSERT_EQ(lane.queue().size(), 1u);
    ASSERT_TRUE(listed(state, id));
    EXPECT_TRUE(listed(state, id)->waiting);
    EXPECT_EQ(listed(state, id)->awaits, c.queued) << "queued again";
    const auto due = lane.fill(timers->now());
    ASSERT_EQ(due.size(), 1u);
    auto again = part_job(id, 4 * kChunkSize);
    again.last_progress_at = timers->now();
    again.sources_remembered = c.remembered;
    lane.settle_init(only(InitOutcome{due[0], std::move(again)}), {}, timers->now());
    ASSERT_TRUE(listed(state, id));
    EXPECT_FALSE(listed(state, id)->waiting);
    EXPECT_EQ(listed(state, id)->awaits, c.running) << "running again";
    lane.transfer(timers->now());
    lane.complete(timers->now());
    EXPECT_EQ(listed(state, id)->awaits, c.running) << "nothing came yet";
    answer(1, ChunkOutcome{chunk_outcome::Data{Bytes(kChunkSize, 7)}});
    lane.complete(timers->now());
    EXPECT_EQ(listed(state, id)->awaits, Awaits::Turn) << "he sends again";
  }
}

// Its only holder quit while the lane fetches it, and a rescue found nobody: once he connects again
// its row goes back to its progress before anything of him comes (his link is shared with what
// else he sends), and, should he fail it again, it first looks for a holder again.
TEST_F(BackgroundLaneOnDiskTest, ADownloadRunningNoLongerWaitsForItsHolderOnceHeConnects) {
  BackgroundLane lane(parts());
  lane.settle_init(only(InitOutcome{MediaGesture{source, cid(1)}, part_job(cid(1), 4 * kChunkSize)}), {}, timers->now());
  lane.transfer(timers->now());
  ASSERT_GE(transfers->asked.size(), 2u);
  const auto awaits = [&] {
    lane.complete(timers->now());
    return listed(state, cid(1)).value().awaits;
  };
  auto fail = [&](std::size_t at) {
    auto& asked = transfers->asked.at(at);
    lane.apply_chunk_result(
        ChunkTaskResult{asked.cid, asked.chunk, source, ChunkOutcome{chunk_outcome::Failed{"chunk request failed"}}},
        timers->now());
  };
  fail(0);
  ASSERT_TRUE(lane.rescues().results.first.try_send(RescueResult{cid(1), {}, {}, {}, {}, 1s}));
  drain(lane);
  ASSERT_EQ(awaits(), Awaits::Source);
  tell_holder_back(state.downloads->lanes, p2p::PeerId::random());
  drain(lane);
  EXPECT_EQ(awaits(), Awaits::Source) << "another peer connected";
  tell_holder_back(state.downloads->lanes, source);
  drain(lane);
  EXPECT_EQ(listed(state, cid(1)).value().awaits, Awaits::Turn) << "his return is on the row before the pass ends";
  EXPECT_EQ(awaits(), Awaits::Turn) << "he connected again";
  timers->advance(2s);
  fail(1);
  EXPECT_EQ(awaits(), Awaits::Search) << "he failed again";
}

// While Beto is away the HLS pieces of his videos are parked: one after Carla, connected, said she
// lacked it and a search found nobody, one after seven failed preparations. Both had connected
// before, so neither's next connection is a first one. Carla's lifts only what waits for her;
// Beto's lifts what waits for him, and of it what a lane still holds goes back to the lane, asked
// of him first and listed "en cola", once: not a piece the user stopped, nor one of a video whole
// here.
TEST_F(BackgroundLaneTest, PiecesParkedWhileTheirHolderWasAwayComeBackWhenHeConnectsAgain) {
  const auto beto = p2p::PeerId::random();
  const auto carla = p2p::PeerId::random();
  auto& downloads = *state.downloads;
  auto hints = downloads.source_hub->take_requeue_hints();
  ASSERT_TRUE(hints);
  const auto connects = [&](const p2p::PeerId& peer) {
    const auto hinted = lift_parks_for_connection(downloads, *state.active_downloads, peer);
    while (auto hint = hints->try_recv()) requeue_lifted_park(state, own, *hint);
    return hinted;
  };
  EXPECT_EQ(connects(beto), 0u);
  EXPECT_EQ(connects(carla), 0u);

  // Pieces 1, 3 and 6 are of Beto's video 2, 7 of his video 9 (whole here later), 5 of Carla's 4.
  auto& pieces = *downloads.lanes.hls_segment_owners;
  for (const int piece : {1, 3, 6}) pieces.note(cid(piece), {cid(2), "video/mp2t"});
  pieces.note(cid(7), {cid(9), "video/mp2t"});
  pieces.note(cid(5), {cid(4), "video/mp2t"});
  BackgroundLane lane(parts());
  const auto fail = [&](const p2p::PeerId& peer, int n, const char* text) {
    lane.settle_init(only(InitOutcome{MediaGesture{peer, cid(n)}, tl::unexpected(Error{text})}), 1s, timers->now());
  };
  const auto nobody_has = [&](const p2p::PeerId& peer, int n) {
    fail(peer, n, "ALL_PEERS_NOT_FOUND (tried 1)");
    ASSERT_TRUE(transfers->report_to->try_send(ProviderReport{cid(n), "ALL_PEERS_NOT_FOUND (tried 1)", {}}));
    drain(lane);
  };
  nobody_has(beto, 1);
  for (int attempt = 0; attempt < 7; ++attempt) fail(beto, 3, "no user peers connected");
  nobody_has(beto, 6);
  nobody_has(beto, 7);
  nobody_has(carla, 5);
  for (const int parked : {1, 3, 5, 6, 7}) ASSERT_TRUE(downloads.park->is_parked_not_found(cid(parked))) << parked;
  NodeLanes node(downloads.lanes, [this] { return folder.path(); }, timers);
  node.keep_from_background({cid(6)}, core::KeptCause::Stopped);
  pieces.video_whole(cid(9));
  timers->advance(300s);

  EXPECT_EQ(connects(carla), 1u);
  for (const int his : {1, 3, 6, 7}) EXPECT_TRUE(downloads.park->is_parked_not_found(cid(his))) << his;
  drain(lane);
  ASSERT_EQ(lane.queue().size(), 1u);
  EXPECT_EQ(lane.queue().front().cid, cid(5));
  EXPECT_EQ(lane.queue().front().peer, carla);

  EXPECT_EQ(connects(beto), 2u);
  for (const int his : {1, 3, 6, 7}) EXPECT_FALSE(downloads.park->is_parked_not_found(cid(his))) << his;
  drain(lane);
  std::vector<std::string> back;
  for (auto queued = lane.queue().begin() + 1; queued != lane.queue().end(); ++queued) {
    EXPECT_EQ(queued->peer, beto) << "asked of him first";
    back.push_back(queued->cid);
  }
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, (std::vector<std::string>{cid(1), cid(3)}));
  for (const int back : {1, 3}) EXPECT_EQ(listed(state, cid(back))->awaits, Awaits::Turn) << back;
  EXPECT_EQ(connects(beto), 0u) << "each park lifted once";

  // His program just started has a piece at hand only once asked for it: his "not found" is
  // asked of him again 5 s later, not searched for and parked again.
  for (auto taken = lane.fill(timers->now()); !taken.empty(); taken = lane.fill(timers->now())) {
    for (const auto& gesture : taken) {
      lane.settle_init(only(InitOutcome{gesture, tl::unexpected(Error{"ALL_PEERS_NOT_FOUND (tried 1)"})}), 1s,
                       timers->now());
    }
  }
  for (const int back : {1, 3}) {
    EXPECT_FALSE(downloads.park->is_parked_not_found(cid(back))) << back;
    ASSERT_TRUE(lane.book().retries.contains(cid(back))) << back;
    EXPECT_EQ(lane.book().retries.at(cid(back)).due, timers->now() + 5s) << back;
    EXPECT_EQ(lane.book().retries.at(cid(back)).peer, beto) << back;
  }
}

// A download the express lane handed back waits in the queue while the foreground is busy: the
// board lists it as waiting with the bytes it holds all that time, so that the user sees it and may
// stop it. Stopped, it leaves the board and no admission runs it; left alone, it runs again and
// its running entry replaces the waiting one.
// The express lane gave a download back while its holder was away, listed as looking for him, and
// it waits in the queue while the user watches another video: once he connects it waits for its
// turn, he is there, and it runs fetching from him.
TEST_F(BackgroundLaneTest, ADownloadHandedBackWhileItsHolderWasAwayWaitsForItsTurnOnceHeConnects) {
  const auto holder = p2p::PeerId::random();
  BackgroundLane lane(parts());
  state.media_commands->player.note(cid(9), timers->now());
  const RunningDownload looking{"fondo", "video/mp4", 8 * kChunkSize, 28 * kChunkSize, false, Awaits::Search};
  ASSERT_TRUE(state.downloads->lanes.demotions->sender.try_send(Demotion{MediaGesture{holder, cid(1)}, looking}));
  drain(lane);
  ASSERT_TRUE(lane.fill(timers->now()).empty()) << "the foreground holds admission back";
  ASSERT_TRUE(listed(state, cid(1)));
  EXPECT_EQ(listed(state, cid(1))->awaits, Awaits::Search);
  tell_holder_back(state.downloads->lanes, p2p::PeerId::random());
  drain(lane);
  EXPECT_EQ(listed(state, cid(1))->awaits, Awaits::Search) << "another peer connected";
  tell_holder_back(state.downloads->lanes, holder);
  drain(lane);
  EXPECT_TRUE(listed(state, cid(1))->waiting);
  EXPECT_EQ(listed(state, cid(1))->awaits, Awaits::Turn) << "he connected";
  timers->advance(16s);
  drain(lane);
  const auto admitted = lane.fill(timers->now());
  ASSERT_EQ(admitted.size(), 1u);
  auto job = bare_job(cid(1), 28, 0);
  job.sources = {holder};
  job.sources_remembered = true;
  lane.settle_init(only(InitOutcome{admitted[0], std::move(job)}), {}, timers->now());
  ASSERT_TRUE(listed(state, cid(1)));
  EXPECT_FALSE(listed(state, cid(1))->waiting);
  EXPECT_EQ(listed(state, cid(1))->awaits, Awaits::Turn);
}

TEST_F(BackgroundLaneTest, ADownloadHandedBackIsListedWhileItWaitsAndAStopKeepsItOut) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped while it waits" : "left to wait");
    state.downloads->lanes = LaneRecords{};
    state.active_downloads = std::make_shared<ActiveDownloadBoard>();
    BackgroundLane lane(parts());
    NodeLanes node(state.downloads->lanes, [this] { return folder.path(); }, timers);
    const RunningDownload figures{"fondo", "video/mp4", 8 * kChunkSize, 28 * kChunkSize};
    auto waiting = figures;
    waiting.waiting = true;
    queue(cid(7));  // a received message's piece, ahead of it
    state.media_commands->player.note(cid(9), timers->now());  // the user watches another video
    ASSERT_TRUE(state.downloads->lanes.demotions->sender.try_send(Demotion{MediaGesture{own, cid(1)}, figures}));
    drain(lane);
    EXPECT_TRUE(lane.fill(timers->now()).empty()) << "the foreground holds admission back";
    lane.complete(timers->now());
    EXPECT_EQ(listed(state, cid(1)), waiting);

    if (stopped) node.keep_from_background({cid(1)}, core::KeptCause::Stopped);
    timers->advance(16s);  // the player is done: admission goes on
    drain(lane);
    std::vector<std::string> admitted;
    std::vector<InitOutcome> outcomes;
    for (const auto& gesture : lane.fill(timers->now())) {
      admitted.push_back(gesture.cid);
      outcomes.push_back(InitOutcome{gesture, bare_job(gesture.cid, 28, 1)});
    }
    lane.settle_init(std::move(outcomes), {}, timers->now());
    lane.complete(timers->now());
    if (stopped) {
      EXPECT_EQ(listed(state, cid(1)), std::nullopt);
      EXPECT_EQ(admitted, std::vector<std::string>{cid(7)});
      EXPECT_TRUE(lane.queue().empty());
    } else {
      ASSERT_TRUE(listed(state, cid(1)));
      EXPECT_FALSE(listed(state, cid(1))->waiting);
    }
  }
}

// A download that made no progress for 91 s waits out its backoff and then runs again by itself:
// listed as waiting meanwhile, and off the board once stopped, its retry then dropped.
TEST_F(BackgroundLaneTest, ADownloadWaitingForItsRetryIsListedUntilItRunsOrIsStopped) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped during its backoff" : "left to its retry");
    state.downloads->lanes = LaneRecords{};
    state.active_downloads = std::make_shared<ActiveDownloadBoard>();
    BackgroundLane lane(parts());
    NodeLanes node(state.downloads->lanes, [this] { return folder.path(); }, timers);
    activate(lane, 1, 1, 4, 1);
    lane.complete(timers->now());
    timers->advance(91s);
    lane.transfer(timers->now());
    lane.complete(timers->now());
    ASSERT_TRUE(lane.book().retries.contains(cid(1)));
    ASSERT_TRUE(listed(state, cid(1)));
    EXPECT_TRUE(listed(state, cid(1))->waiting);
    EXPECT_EQ(listed(state, cid(1))->total_size, 4 * kChunkSize);

    if (stopped) node.keep_from_background({cid(1)}, core::KeptCause::Stopped);
    timers->advance(15s);
    drain(lane);  // the retry is due: queued again
    lane.complete(timers->now());
    if (stopped) {
      EXPECT_EQ(listed(state, cid(1)), std::nullopt);
      EXPECT_TRUE(lane.fill(timers->now()).empty());
    } else {
      ASSERT_TRUE(listed(state, cid(1)));
      EXPECT_TRUE(listed(state, cid(1))->waiting) << "queued, not running yet";
      const auto admitted = lane.fill(timers->now());
      ASSERT_EQ(admitted.size(), 1u);
      activate(lane, 1, 1, 4, 1);
      ASSERT_TRUE(listed(state, cid(1)));
      EXPECT_FALSE(listed(state, cid(1))->waiting) << "running from its activation on, before the lane publishes";
      lane.complete(timers->now());
      EXPECT_FALSE(listed(state, cid(1))->waiting);
    }
  }
}

// A download is listed as running from its activation on, not only once the lane publishes
// (after a wait for chunks that may last long): taken up before any of its candidates confirmed it
// (their META still out), it says that it looks for a holder; one its preparation confirmed a
// source for just fetches, a new one as one set aside before.
TEST_F(BackgroundLaneTest, ADownloadIsListedFromItsActivationLookingForAHolderTillOneConfirmedIt) {
  struct Case {
    bool set_aside_before;
    std::size_t sources;
    Awaits awaits;
  };
  for (const auto& c : {Case{true, 0, Awaits::Search}, Case{true, 1, Awaits::Turn}, Case{false, 1, Awaits::Turn}}) {
    SCOPED_TRACE(fmt::format("{} sources{}", c.sources, c.set_aside_before ? ", set aside before" : ""));
    state.downloads->lanes = LaneRecords{};
    state.active_downloads = std::make_shared<ActiveDownloadBoard>();
    BackgroundLane lane(parts());
    if (c.set_aside_before) {
      lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"META timed out"})}), 1s,
                       timers->now());
      ASSERT_TRUE(listed(state, cid(1)) && listed(state, cid(1))->waiting);
    }
    lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, bare_job(cid(1), 4, c.sources)}), {}, timers->now());
    ASSERT_TRUE(listed(state, cid(1)));
    EXPECT_FALSE(listed(state, cid(1))->waiting);
    EXPECT_EQ(listed(state, cid(1))->awaits, c.awaits);
  }
}

// A request for a download that ran here and waits out its retry (the page asking for it, a
// park lifted elsewhere, the express lane giving it back) takes the retry's place: admitted at
// once and listed all along, never dropped as a repeat of the run that failed.
TEST_F(BackgroundLaneTest, ARequestForADownloadWaitingForItsRetryTakesItsPlace) {
  BackgroundLane lane(parts());
  queue(cid(1));
  drain(lane);
  const auto first = lane.fill(timers->now());
  ASSERT_EQ(first.size(), 1u);
  lane.settle_init(only(InitOutcome{first[0], bare_job(cid(1), 4, 1)}), {}, timers->now());
  lane.complete(timers->now());
  timers->advance(91s);
  lane.transfer(timers->now());
  lane.complete(timers->now());
  ASSERT_TRUE(lane.book().retries.contains(cid(1))) << "stalled: waiting out its backoff";

  queue(cid(1));
  drain(lane);
  EXPECT_FALSE(lane.book().retries.contains(cid(1)));
  const auto again = lane.fill(timers->now());
  ASSERT_EQ(again.size(), 1u) << "admitted again";
  lane.settle_init(only(InitOutcome{again[0], bare_job(cid(1), 4, 1)}), {}, timers->now());
  lane.complete(timers->now());
  ASSERT_TRUE(listed(state, cid(1)));
  EXPECT_FALSE(listed(state, cid(1))->waiting);
}

// Handed back while the lane waits idle, the download is listed as well; taken off when the
// lane drops it without running it.
TEST_F(BackgroundLaneTest, ADownloadHandedBackToTheIdleLaneIsListedUntilTheLaneDropsIt) {
  BackgroundLane lane(parts());
  lane.enter_idle(timers->now());
  ASSERT_TRUE(state.downloads->lanes.demotions->sender.try_send(
      Demotion{MediaGesture{own, cid(1)}, RunningDownload{"fondo", "video/mp4", 1, 2}}));
  auto cx = waker.context();
  ASSERT_TRUE(lane.poll_gesture(cx, timers->now()).is_ready());
  ASSERT_EQ(lane.queue().size(), 1u);
  ASSERT_TRUE(listed(state, cid(1)));
  EXPECT_TRUE(listed(state, cid(1))->waiting);
  transfers->on_disk.insert(cid(1));  // it came whole another way
  EXPECT_TRUE(lane.fill(timers->now()).empty());
  lane.enter_idle(timers->now());
  EXPECT_EQ(listed(state, cid(1)), std::nullopt);
}

// Every way this lane sets a download aside to take it up again by itself lists it, with what is
// known of it (its job's figures, else its partial file's, else what its message says) and what it
// waits for. "Detener" takes it off the list at once and for good: when what it waited for comes
// (a provider found, its park lifted, its retry due, an unmetered network, a free foreground), the
// lane runs it no more; left alone, it is listed as queued and runs again.
TEST_F(BackgroundLaneTest, EveryDownloadSetAsideIsListedAndAStopKeepsItFromRunningAgain) {
  open_store();
  auto& downloads = *state.downloads;
  auto hints = downloads.source_hub->take_requeue_hints();
  ASSERT_TRUE(hints);
  const auto requeue_lifted = [&] {
    while (auto hint = hints->try_recv()) requeue_lifted_park(state, own, *hint);
  };
  const auto fail = [&](BackgroundLane& lane, const std::string& id, const std::string& text) {
    lane.settle_init(only(InitOutcome{MediaGesture{own, id}, tl::unexpected(Error{text})}), 9s, timers->now());
  };
  const auto new_peer_while_wanted = [&](BackgroundLane&, const std::string& id) {
    downloads.source_hub->set_deadline(id);  // the user looked at it: a lifted park is requeued
    (void)lift_parks_for_new_connection(*downloads.park, *downloads.source_hub, p2p::PeerId::random());
    requeue_lifted();
  };
  // The lanes' records are made again for each case.
  const auto cost = [&]() -> NetworkCost& { return *downloads.lanes.network_cost; };
  const auto metered = [&](const std::string& id) {
    cost().mode = 1;
    cost().stored_unmetered = false;
    downloads.abandoned->mark_abandoned(id);
  };
  const std::uint64_t announced = 15 * kChunkSize;  // what the message carrying it says
  const PartialMeta on_disk{28 * kChunkSize, "video/mp4", 8 * kChunkSize, std::nullopt, std::nullopt, std::nullopt,
                            false};
  using Step = std::function<void(BackgroundLane&, const std::string&)>;
  struct Case {
    const char* name;
    Step set_aside;
    Awaits awaits;
    RunningDownload figures;
    Step comes;
    /// What it waits for once it comes again, queued.
    Awaits queued_again = Awaits::Turn;
  };
  const std::vector<Case> cases{
      {"nobody near holds it: a provider search runs",
       [&](BackgroundLane& lane, const std::string& id) { fail(lane, id, "ALL_PEERS_NOT_FOUND (tried 3)"); },
       Awaits::Search, RunningDownload{"fondo", "video/mp4", 0, announced},
       [&](BackgroundLane&, const std::string& id) {
         const std::vector<p2p::PeerId> found{p2p::PeerId::random()};
         ASSERT_TRUE(transfers->report_to->try_send(ProviderReport{id, "ALL_PEERS_NOT_FOUND", found}));
       }},
      {"the search found nobody: parked as not found",
       [&](BackgroundLane& lane, const std::string& id) {
         fail(lane, id, "ALL_PEERS_NOT_FOUND (tried 3)");
         ASSERT_TRUE(transfers->report_to->try_send(ProviderReport{id, "ALL_PEERS_NOT_FOUND", {}}));
         drain(lane);
         ASSERT_TRUE(downloads.park->is_parked_not_found(id));
       },
       Awaits::Source, RunningDownload{"fondo", "video/mp4", 0, announced}, new_peer_while_wanted},
      {"seven failed preparations: parked for 20 min",
       [&](BackgroundLane& lane, const std::string& id) {
         for (int attempt = 0; attempt < 7; ++attempt) fail(lane, id, "boom");
         ASSERT_TRUE(downloads.park->is_parked_not_found(id));
       },
       Awaits::Pause, RunningDownload{"fondo", "video/mp4", 0, announced},
       [&](BackgroundLane&, const std::string& id) {
         downloads.source_hub->enqueue(id);  // wanted: its park's end requeues it
         timers->advance(1201s);
         (void)downloads.source_hub->tick();
         requeue_lifted();
       }},
      {"seven stalls: parked for 20 min",
       [&](BackgroundLane& lane, const std::string& id) {
         for (int stall = 0; stall < 7; ++stall) {
           lane.settle_init(only(InitOutcome{MediaGesture{own, id}, bare_job(id, 4, 1)}), {}, timers->now());
           timers->advance(91s);
           lane.transfer(timers->now());
           lane.complete(timers->now());
         }
         ASSERT_TRUE(downloads.park->is_parked_not_found(id));
       },
       Awaits::Pause, RunningDownload{"fondo", "", 0, 4 * kChunkSize}, new_peer_while_wanted},
      {"a retry after a preparation that reached none of its holders (gone, its link cut)",
       [&](BackgroundLane& lane, const std::string& id) {
         leave_partial(id, on_disk);
         fail(lane, id, "no peer has file (tried 1): v2 outbound failure: DialFailure");
         ASSERT_TRUE(lane.book().retries.contains(id));
       },
       Awaits::Holder, RunningDownload{"fondo", "video/mp4", 8 * kChunkSize, 28 * kChunkSize},
       [&](BackgroundLane&, const std::string&) { timers->advance(15s); }, Awaits::Search},
      {"a retry after a preparation its holder answered too late",
       [&](BackgroundLane& lane, const std::string& id) {
         leave_partial(id, on_disk);
         fail(lane, id, "no peer has file (tried 1): meta request timed out");
         ASSERT_TRUE(lane.book().retries.contains(id));
       },
       Awaits::Turn, RunningDownload{"fondo", "video/mp4", 8 * kChunkSize, 28 * kChunkSize},
       [&](BackgroundLane&, const std::string&) { timers->advance(15s); }},
      {"a retry after a failed preparation",
       [&](BackgroundLane& lane, const std::string& id) {
         leave_partial(id, on_disk);
         fail(lane, id, "boom");
         ASSERT_TRUE(lane.book().retries.contains(id));
       },
       Awaits::Turn, RunningDownload{"fondo", "video/mp4", 8 * kChunkSize, 28 * kChunkSize},
       [&](BackgroundLane&, const std::string&) { timers->advance(15s); }},
      {"held back at admission on a metered network",
       [&](BackgroundLane& lane, const std::string& id) {
         metered(id);
         queue(id);
         drain(lane);
         EXPECT_TRUE(lane.fill(timers->now()).empty());
         ASSERT_TRUE(lane.held().contains(id));
       },
       Awaits::Unmetered, RunningDownload{"fondo", "video/mp4", 0, announced},
       [&](BackgroundLane&, const std::string&) { cost().stored_unmetered = true; }},
      {"let go while it ran on a metered network",
       [&](BackgroundLane& lane, const std::string& id) {
         lane.settle_init(only(InitOutcome{MediaGesture{own, id}, bare_job(id, 4, 1)}), {}, timers->now());
         metered(id);
         drain(lane);
         ASSERT_TRUE(lane.held().contains(id));
       },
       Awaits::Unmetered, RunningDownload{"fondo", "", 0, 4 * kChunkSize},
       [&](BackgroundLane&, const std::string&) { cost().stored_unmetered = true; }},
      {"handed back to fetch again what failed its hash",
       [&](BackgroundLane& lane, const std::string& id) {
         leave_partial(id, on_disk);
         state.media_commands->player.note(cid(9), timers->now());  // the user watches another video
         ASSERT_TRUE(downloads.lanes.demotions->sender.try_send(Demotion{MediaGesture{own, id}, std::nullopt}));
         drain(lane);
         EXPECT_TRUE(lane.fill(timers->now()).empty()) << "the foreground holds admission back";
       },
       Awaits::Turn, RunningDownload{"fondo", "video/mp4", 8 * kChunkSize, 28 * kChunkSize},
       [&](BackgroundLane&, const std::string&) { timers->advance(16s); }},
  };
  int n = 100;
  for (const auto& c : cases) {
    for (const bool stopped : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (stopped ? ", stopped" : ", left alone"));
      const auto id = cid(++n);
      name_in_a_message(id, "video/mp4", announced);
      downloads.lanes = LaneRecords{};
      state.active_downloads = std::make_shared<ActiveDownloadBoard>();
      auto with_account = parts_with_account();
      BackgroundLane lane(std::move(with_account));
      NodeLanes node(downloads.lanes, [this] { return folder.path(); }, timers);
      c.set_aside(lane, id);
      lane.complete(timers->now());
      auto row = c.figures;
      row.waiting = true;
      row.awaits = c.awaits;
      EXPECT_EQ(listed(state, id), row);
      EXPECT_EQ(shown_cids(), std::vector<std::string>{id});

      if (stopped) {
        node.keep_from_background({id}, core::KeptCause::Stopped);
        EXPECT_TRUE(shown_cids().empty()) << "off the list as soon as it is stopped";
        lane.complete(timers->now());
        EXPECT_EQ(listed(state, id), std::nullopt);
      }
      c.comes(lane, id);
      drain(lane);
      lane.complete(timers->now());
      const auto again = listed(state, id);
      if (!stopped) {
        EXPECT_TRUE(again && again->waiting && again->awaits == c.queued_again) << "listed as queued again";
      } else {
        EXPECT_EQ(again, std::nullopt);
      }
      std::vector<std::string> admitted;
      for (int round = 0; round < 10 && !lane.queue().empty(); ++round) {
        for (const auto& gesture : lane.fill(timers->now())) admitted.push_back(gesture.cid);
      }
      EXPECT_EQ(std::count(admitted.begin(), admitted.end(), id), stopped ? 0 : 1);
    }
  }
}

TEST_F(BackgroundLaneTest, TheLaneQueueHoldsAtMost4096Requests) {
  BackgroundLane lane(parts());
  auto& sender = state.downloads->lanes.background_gestures->sender;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 2000; ++n) ASSERT_TRUE(sender.try_send(MediaGesture{own, cid(round * 2000 + n)}));
    drain(lane);
  }
  EXPECT_EQ(lane.queue().size(), kBackgroundGesturesMax);
  EXPECT_EQ(lane.queue().back().cid, cid(4095));
}

}  // namespace
}  // namespace corvetail::app::downloads
