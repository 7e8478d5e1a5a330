// The express lane step by step on the hand-driven clock: the newest gesture first, at most
// three inits at once, the cap of eight with eviction by attention, planning windows and the
// budget, seeks, maintenance (attention, cancel, stall, completion, rescue), purges of the
// partial files it lets go of, the window refilled as each chunk is answered, its failure
// verdicts, and the phases and tick cell of its passes.
#include "app/downloads/express/express_lane.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/express/run_express_lane.hpp"
#include "app/downloads/lane_watchdog.hpp"
#include "app/downloads/node_lanes.hpp"
#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/sources/park_lift.hpp"
#include "app/downloads/sources/park_requeue.hpp"
#include "core/history/history_settings.hpp"
#include "core/media/object_names.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class ExpressLaneTest : public testing::LaneFixture {
 protected:
  ExpressLaneParts express_parts() {
    auto& lanes = state.downloads->lanes;
    return ExpressLaneParts{state,
                            transfers,
                            [this](std::string_view event, const std::string& payload) {
                              events.emplace_back(std::string(event), payload);
                            },
                            own,
                            std::move(*lanes.express_gestures->take_receiver()),
                            std::move(*lanes.express_seeks->take_receiver()),
                            std::move(*lanes.express_replies->take_receiver()),
                            folder.path(),
                            kChunkSize,
                            lanes.express_holders_back->take_receiver()};
  }
  void write_partial(const std::string& id) {
    const auto part = core::part_file_path(folder.path(), id);
    std::filesystem::create_directories(part.parent_path());
    std::ofstream(part, std::ios::binary) << std::string(100, 'x');
    std::ofstream(partmeta_path(folder.path(), id)) << "{}";
  }
  bool partial_left(const std::string& id) const {
    return std::filesystem::exists(core::part_file_path(folder.path(), id)) ||
           std::filesystem::exists(partmeta_path(folder.path(), id));
  }
  /// As `activate` leaves it when the init of cid(n) ends with a job.
  void activate_express(ExpressLane& lane, int n, std::size_t chunks = 8, std::size_t sources = 1) {
    state.downloads->lanes.express_cids->insert(cid(n));
    lane.take_init(InitOutcome{MediaGesture{own, cid(n)}, bare_job(cid(n), chunks, sources)}, timers->now());
  }
  void watch(const std::string& id) {
    std::lock_guard lock(state.media_commands->attention.mutex);
    state.media_commands->attention.cid = id;
  }
  void unwatch() {
    std::lock_guard lock(state.media_commands->attention.mutex);
    state.media_commands->attention.cid.reset();
  }
};

TEST_F(ExpressLaneTest, TheNewestGestureGoesFirstAndARepeatChangesNothing) {
  ExpressLane lane(express_parts());
  lane.take_gesture(MediaGesture{own, cid(1)});
  lane.take_gesture(MediaGesture{own, cid(2)});
  lane.take_gesture(MediaGesture{own, cid(1)});
  ASSERT_EQ(lane.queue().size(), 2u);
  EXPECT_EQ(lane.queue().front().cid, cid(2));
  EXPECT_TRUE(state.downloads->lanes.express_cids->contains(cid(1)));
  state.verifying_media->insert(cid(3));
  lane.take_gesture(MediaGesture{own, cid(3)});
  EXPECT_FALSE(state.downloads->lanes.express_cids->contains(cid(3)));
}

TEST_F(ExpressLaneTest, AtMostThreeInitsRunAndWhatIsOnDiskIsReadyAtOnce) {
  ExpressLane lane(express_parts());
  transfers->on_disk.insert(cid(9));
  lane.take_gesture(MediaGesture{own, cid(9)});
  EXPECT_EQ(lane.activate(timers->now()), kExpressWaitMax);
  EXPECT_EQ(events_named("media-ready"), std::vector<std::string>{"\"" + cid(9) + "\""});
  EXPECT_FALSE(state.downloads->lanes.express_cids->contains(cid(9)));
  for (int n = 1; n <= 5; ++n) lane.take_gesture(MediaGesture{own, cid(n)});
  (void)lane.activate(timers->now());
  ASSERT_EQ(transfers->prepared.size(), 3u);
  EXPECT_EQ(transfers->prepared[0].cid, cid(5));
  EXPECT_EQ(lane.queue().size(), 2u);
  EXPECT_EQ(lane.inits().size(), 3u);
}

TEST_F(ExpressLaneTest, PastEightTheDownloadWithTheLeastAttentionGoesBackWithItsBytes) {
  auto demotions = *state.downloads->lanes.demotions->take_receiver();
  ExpressLane lane(express_parts());
  for (int n = 1; n <= 8; ++n) activate_express(lane, n);
  watch(cid(1));
  state.media_commands->player.note(cid(2), timers->now());
  timers->advance(6s);  // the gestures are no longer fresh
  activate_express(lane, 9);
  ASSERT_EQ(lane.active().size(), 8u);
  auto demoted = demotions.try_recv();
  ASSERT_TRUE(demoted);
  EXPECT_EQ(demoted->gesture.cid, cid(3));  // the oldest without attention
  EXPECT_EQ(lane.active().front().cid, cid(9));
}

TEST_F(ExpressLaneTest, AFullLaneWhereEveryoneMattersKeepsThemAll) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  for (int n = 1; n <= 8; ++n) {
    activate_express(lane, n);
    state.media_commands->player.note(cid(n), timers->now());
  }
  activate_express(lane, 9);
  EXPECT_EQ(lane.active().size(), 9u);
  EXPECT_EQ(log.lines_with("exprés lleno (9 activas, tope 8)").size(), 1u);
}

TEST_F(ExpressLaneTest, PlanningWindowsByAttention) {
  struct Case {
    ExpressAttention attention;
    std::size_t sources;
    bool gap_ahead;
    bool sought;
    std::uint64_t window;
  };
  const std::vector<Case> cases{
      {ExpressAttention::Watched, 4, true, false, 8},      {ExpressAttention::FreshGesture, 1, true, false, 8},
      {ExpressAttention::FreshGesture, 4, true, false, 16}, {ExpressAttention::Playing, 4, true, false, 6},
      {ExpressAttention::Playing, 4, true, true, 8},        {ExpressAttention::Playing, 4, false, false, 2},
      {ExpressAttention::Playing, 1, true, true, 8},
  };
  for (const auto& c : cases) {
    auto job = bare_job(cid(1), 40, c.sources);
    if (!c.gap_ahead) std::fill(job.chunk_bitmap.begin(), job.chunk_bitmap.begin() + 24, 1);
    const PlannedDownload download{&job, c.attention, 0, c.sought, std::nullopt};
    EXPECT_EQ(express_window_size(download, kChunkSize), c.window) << static_cast<int>(c.attention);
  }
}

TEST_F(ExpressLaneTest, TheWatchedDownloadIsAskedFirstAndOutsideTheBudget) {
  auto watched = bare_job(cid(1), 40, 4);
  auto fresh = bare_job(cid(2), 40, 4);
  auto other = bare_job(cid(3), 40, 4);
  const std::vector<PlannedDownload> downloads{
      {&fresh, ExpressAttention::FreshGesture, std::nullopt, false, std::nullopt},
      {&other, ExpressAttention::FreshGesture, std::nullopt, false, std::nullopt},
      {&watched, ExpressAttention::Watched, std::nullopt, false, std::nullopt},
  };
  PlanningMarks marks;
  const auto plan = plan_express_requests(downloads, cid(1), view(), marks);
  ASSERT_EQ(plan.opened.size(), 8u + 16u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(plan.opened[i].download, 2u);
    EXPECT_EQ(plan.opened[i].urgency, 1u);
  }
  EXPECT_EQ(plan.opened[8].download, 0u);
  EXPECT_EQ(plan.opened[8].chunk, 0u);  // chunk 0 first
  EXPECT_TRUE(plan.held.contains(cid(3)));  // the budget ran out before it
}

TEST_F(ExpressLaneTest, ASeekMovesTheCursorAndAsksItsChunkAtOnce) {
  ExpressLane lane(express_parts());
  activate_express(lane, 1, 40, 1);
  transfers->asked.clear();
  lane.take_seek(SeekTarget{cid(1), 30 * kChunkSize + 5}, timers->now());
  EXPECT_EQ(lane.active().front().first_missing, 30u);
  ASSERT_FALSE(transfers->asked.empty());
  EXPECT_EQ(transfers->asked.front().chunk, 30u);
  EXPECT_EQ(transfers->asked.front().opened.request_id != 0, true);
}

TEST_F(ExpressLaneTest, ASeekForAQueuedDownloadIsKeptForItsActivation) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  lane.take_gesture(MediaGesture{own, cid(1)});
  lane.take_seek(SeekTarget{cid(1), 7}, timers->now());
  EXPECT_EQ(log.lines_with("destino de salto de 0000000000000000 guardado (byte_offset=7): se aplica al activarse "
                           "(en cola)")
                .size(),
            1u);
}

TEST_F(ExpressLaneTest, MaintenanceDemotesCancelsAndRetriesStalls) {
  auto demotions = *state.downloads->lanes.demotions->take_receiver();
  ExpressLane lane(express_parts());
  activate_express(lane, 1);
  activate_express(lane, 2);
  activate_express(lane, 3);
  watch(cid(1));
  state.media_commands->player.note(cid(2), timers->now());
  state.media_commands->player.note(cid(3), timers->now());
  timers->advance(6s);
  lane.maintain(timers->now());
  ASSERT_EQ(lane.active().size(), 3u);
  state.downloads->lanes.cancel_requests->insert(cid(3));
  lane.maintain(timers->now());
  ASSERT_EQ(lane.active().size(), 2u);
  EXPECT_FALSE(state.downloads->lanes.express_cids->contains(cid(3)));
  timers->advance(10s);  // cid(2) is no longer playing: back to the background lane
  lane.maintain(timers->now());
  ASSERT_EQ(lane.active().size(), 1u);
  EXPECT_EQ(demotions.try_recv()->gesture.cid, cid(2));
  timers->advance(15s);  // 31 s without progress
  lane.maintain(timers->now());
  EXPECT_TRUE(lane.active().empty());
  ASSERT_TRUE(lane.book().retries.contains(cid(1)));
  EXPECT_EQ(lane.book().retries.at(cid(1)).due, timers->now() + 15s);
  EXPECT_TRUE(state.downloads->lanes.express_cids->contains(cid(1)));  // kept while its retry waits
}

// A stalled download waits out its 15 s and runs again by itself: listed as waiting meanwhile,
// through its queueing and its preparation, and off the board once the user stops it.
TEST_F(ExpressLaneTest, ADownloadWaitingForItsRetryIsListedUntilItRunsOrIsStopped) {
  const auto entry = [&]() -> std::optional<RunningDownload> {
    const auto board = state.active_downloads->running();
    const auto found = board.find(cid(1));
    return found == board.end() ? std::nullopt : std::optional<RunningDownload>(found->second);
  };
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped during its backoff" : "left to its retry");
    state.downloads->lanes = LaneRecords{};
    state.active_downloads = std::make_shared<ActiveDownloadBoard>();
    ExpressLane lane(express_parts());
    NodeLanes node(state.downloads->lanes, [this] { return folder.path(); }, timers);
    watch(cid(1));
    activate_express(lane, 1);
    lane.publish();
    timers->advance(31s);
    lane.maintain(timers->now());
    lane.publish();
    ASSERT_TRUE(lane.book().retries.contains(cid(1)));
    ASSERT_TRUE(entry());
    EXPECT_EQ(*entry(), (RunningDownload{"expreso", "", 0, 8 * kChunkSize, true}));

    if (stopped) {
      node.keep_from_background({cid(1)}, core::KeptCause::Stopped);
      lane.publish();
      EXPECT_EQ(entry(), std::nullopt);
      continue;
    }
    timers->advance(15s);
    (void)lane.activate(timers->now());  // the retry is due: prepared again
    lane.publish();
    ASSERT_TRUE(entry());
    EXPECT_TRUE(entry()->waiting) << "prepared, not running yet";
    activate_express(lane, 1);
    lane.publish();
    ASSERT_TRUE(entry());
    EXPECT_FALSE(entry()->waiting);
  }
}

// The user opens a video whose holder is away: the background lane, which fetched it, hands it
// over still looking for him, or this lane set it aside waiting for him and its retry came. Taken
// up with the sources it remembers, none asked now, its row goes on saying that it looks for a
// holder, never its bare progress, and so does its entry once it goes back to the background lane.
// One whose preparation just heard from its source, or that was being served, fetches.
TEST_F(ExpressLaneTest, ADownloadTakenUpWhileItWaitedForAHolderGoesOnLookingForHim) {
  struct Case {
    const char* what;
    std::optional<RunningDownload> listed;
    bool remembered;
    Awaits awaits;
  };
  const RunningDownload running{"fondo", "video/mp4", 2 * kChunkSize, 8 * kChunkSize};
  const auto listed = [&](std::string lane, bool waiting, Awaits awaits) {
    auto entry = running;
    entry.lane = std::move(lane);
    entry.waiting = waiting;
    entry.awaits = awaits;
    return entry;
  };
  const Case cases[] = {
      {"handed over looking for its holder", listed("fondo", false, Awaits::Search), true, Awaits::Search},
      {"handed over after nobody was found", listed("fondo", false, Awaits::Source), true, Awaits::Search},
      {"set aside here, its retry due", listed("expreso", true, Awaits::Search), true, Awaits::Search},
      {"set aside here, nobody reached", listed("expreso", true, Awaits::Holder), true, Awaits::Search},
      {"its preparation heard from its source", listed("fondo", false, Awaits::Search), false, Awaits::Turn},
      {"handed over while served", listed("fondo", false, Awaits::Turn), true, Awaits::Turn},
      {"listed nowhere", std::nullopt, true, Awaits::Turn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.downloads->lanes = LaneRecords{};
    state.active_downloads = std::make_shared<ActiveDownloadBoard>();
    ExpressLane lane(express_parts());
    watch(cid(1));
    if (c.listed) state.active_downloads->set(cid(1), *c.listed);
    auto job = bare_job(cid(1), 8, 1);
    job.sources_remembered = c.remembered;
    state.downloads->lanes.express_cids->insert(cid(1));
    lane.take_init(InitOutcome{MediaGesture{own, cid(1)}, std::move(job)}, timers->now());
    const auto entry = [&] { return state.active_downloads->entry(cid(1)); };
    ASSERT_TRUE(entry());
    EXPECT_FALSE(entry()->waiting);
    EXPECT_EQ(entry()->awaits, c.awaits) << "from its activation";
    lane.publish();
    EXPECT_EQ(entry()->awaits, c.awaits) << "as the lane publishes it";

    // The user leaves it: it goes back to the background lane, listed as waiting for what it
    // waited for here.
    unwatch();
    timers->advance(20s);
    lane.maintain(timers->now());
    ASSERT_TRUE(lane.active().empty());
    ASSERT_TRUE(entry());
    EXPECT_TRUE(entry()->waiting);
    EXPECT_EQ(entry()->lane, "fondo");
    EXPECT_EQ(entry()->awaits, c.awaits == Awaits::Turn ? Awaits::Turn : Awaits::Search) << "given back";
  }
}

// Its holder connects again: a download running here no longer looks for him, and one waiting for
// its retry because he was away is asked again at once, listed as waiting for its turn ("en cola":
// he is there), not for a holder, as one whose retry simply came due is.
TEST_F(ExpressLaneTest, AHolderBackIsWaitedForNoMore) {
  const auto holder = p2p::PeerId::random();
  const auto entry = [&] { return state.active_downloads->entry(cid(1)); };
  // Handed over by the background lane while he was away, taken up with him as its source.
  const auto take_up = [&](ExpressLane& lane) {
    state.active_downloads->set(cid(1), RunningDownload{"fondo", "video/mp4", 0, 8 * kChunkSize, false, Awaits::Search});
    auto job = bare_job(cid(1), 8, 0);
    job.sources = {holder};
    job.sources_remembered = true;
    state.downloads->lanes.express_cids->insert(cid(1));
    lane.take_init(InitOutcome{MediaGesture{holder, cid(1)}, std::move(job)}, timers->now());
    lane.publish();
    ASSERT_EQ(entry()->awaits, Awaits::Search);
  };
  {
    SCOPED_TRACE("running");
    ExpressLane lane(express_parts());
    watch(cid(1));
    take_up(lane);
    lane.take_holder_back(p2p::PeerId::random(), timers->now());
    lane.publish();
    EXPECT_EQ(entry()->awaits, Awaits::Search) << "another peer connected";
    lane.take_holder_back(holder, timers->now());
    EXPECT_EQ(entry()->awaits, Awaits::Turn) << "on the row at once, before the lane publishes";
    lane.publish();
    EXPECT_EQ(entry()->awaits, Awaits::Turn) << "fetched from him";
  }
  for (const bool back : {true, false}) {
    SCOPED_TRACE(back ? "waiting for its retry, he connects again" : "waiting for its retry, it comes due");
    state.downloads->lanes = LaneRecords{};
    state.active_downloads = std::make_shared<ActiveDownloadBoard>();
    ExpressLane lane(express_parts());
    watch(cid(1));
    take_up(lane);
    timers->advance(31s);
    lane.maintain(timers->now());
    lane.publish();
    ASSERT_TRUE(lane.book().retries.contains(cid(1))) << "nothing came: stalled";
    ASSERT_TRUE(entry());
    EXPECT_EQ(entry()->awaits, Awaits::Holder);
    if (back) {
      timers->advance(5s);
      lane.take_holder_back(holder, timers->now());
    } else {
      timers->advance(15s);
      (void)lane.activate(timers->now());
    }
    EXPECT_FALSE(lane.book().retries.contains(cid(1))) << "asked again";
    lane.publish();
    ASSERT_TRUE(entry());
    EXPECT_TRUE(entry()->waiting);
    EXPECT_EQ(entry()->awaits, back ? Awaits::Turn : Awaits::Search);
  }
}

// Every way this lane sets a download aside to take it up again by itself lists it, with what is
// known of it and what it waits for. "Detener" takes it off the list at once and for good: when
// what it waited for comes (a provider found, its park lifted while the user has it in view, its
// retry due), the lane prepares it no more; left alone, it is listed as queued and prepared again.
TEST_F(ExpressLaneTest, EveryDownloadSetAsideIsListedAndAStopKeepsItFromRunningAgain) {
  open_store();
  auto& downloads = *state.downloads;
  auto hints = downloads.source_hub->take_requeue_hints();
  ASSERT_TRUE(hints);
  const auto requeue_lifted = [&](ExpressLane& lane, const std::string& id) {
    watch(id);  // the user has it in view: the lifted park goes to this lane
    while (auto hint = hints->try_recv()) requeue_lifted_park(state, own, *hint);
    while (auto gesture = lane.parts().gestures.try_recv()) lane.take_gesture(std::move(*gesture));
  };
  const auto fail = [&](ExpressLane& lane, const std::string& id, const std::string& text) {
    lane.take_init(InitOutcome{MediaGesture{own, id}, tl::unexpected(Error{text})}, timers->now());
  };
  const auto report = [&](ExpressLane& lane, const std::string& id, std::vector<p2p::PeerId> providers) {
    ASSERT_TRUE(transfers->report_to->try_send(ProviderReport{id, "ALL_PEERS_NOT_FOUND", std::move(providers)}));
    while (auto found = lane.reports().try_recv()) lane.take_report(std::move(*found));
  };
  const std::uint64_t announced = 15 * kChunkSize;
  const PartialMeta on_disk{28 * kChunkSize, "video/mp4", 8 * kChunkSize, std::nullopt, std::nullopt, std::nullopt,
                            false};
  using Step = std::function<void(ExpressLane&, const std::string&)>;
  struct Case {
    const char* name;
    Step set_aside;
    Awaits awaits;
    RunningDownload figures;
    Step comes;
  };
  const std::vector<Case> cases{
      {"nobody near holds it: a provider search runs",
       [&](ExpressLane& lane, const std::string& id) { fail(lane, id, "ALL_PEERS_NOT_FOUND (tried 3)"); },
       Awaits::Search, RunningDownload{"expreso", "video/mp4", 0, announced},
       [&](ExpressLane& lane, const std::string& id) { report(lane, id, {p2p::PeerId::random()}); }},
      {"the search found nobody: parked as not found",
       [&](ExpressLane& lane, const std::string& id) {
         fail(lane, id, "ALL_PEERS_NOT_FOUND (tried 3)");
         report(lane, id, {});
         ASSERT_TRUE(downloads.park->is_parked_not_found(id));
       },
       Awaits::Source, RunningDownload{"expreso", "video/mp4", 0, announced},
       [&](ExpressLane& lane, const std::string& id) {
         downloads.source_hub->set_deadline(id);
         (void)lift_parks_for_new_connection(*downloads.park, *downloads.source_hub, p2p::PeerId::random());
         requeue_lifted(lane, id);
       }},
      {"nine failed preparations: parked for 20 min",
       [&](ExpressLane& lane, const std::string& id) {
         for (int attempt = 0; attempt < 9; ++attempt) fail(lane, id, "boom");
         ASSERT_TRUE(downloads.park->is_parked_not_found(id));
       },
       Awaits::Pause, RunningDownload{"expreso", "video/mp4", 0, announced},
       [&](ExpressLane& lane, const std::string& id) {
         downloads.source_hub->enqueue(id);
         timers->advance(1201s);
         (void)downloads.source_hub->tick();
         requeue_lifted(lane, id);
       }},
      {"nine stalls: parked for 20 min",
       [&](ExpressLane& lane, const std::string& id) {
         watch(id);
         for (int stall = 0; stall < 9; ++stall) {
           downloads.lanes.express_cids->insert(id);
           lane.take_init(InitOutcome{MediaGesture{own, id}, bare_job(id, 8, 1)}, timers->now());
           timers->advance(31s);
           lane.maintain(timers->now());
         }
         ASSERT_TRUE(downloads.park->is_parked_not_found(id));
       },
       Awaits::Pause, RunningDownload{"expreso", "", 0, 8 * kChunkSize},
       [&](ExpressLane& lane, const std::string& id) {
         downloads.source_hub->set_deadline(id);
         (void)lift_parks_for_new_connection(*downloads.park, *downloads.source_hub, p2p::PeerId::random());
         requeue_lifted(lane, id);
       }},
      {"a retry after a failed preparation",
       [&](ExpressLane& lane, const std::string& id) {
         leave_partial(id, on_disk);
         fail(lane, id, "boom");
         ASSERT_TRUE(lane.book().retries.contains(id));
       },
       Awaits::Turn, RunningDownload{"expreso", "video/mp4", 8 * kChunkSize, 28 * kChunkSize},
       [&](ExpressLane&, const std::string&) { timers->advance(15s); }},
  };
  int n = 100;
  for (const auto& c : cases) {
    for (const bool stopped : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (stopped ? ", stopped" : ", left alone"));
      const auto id = cid(++n);
      name_in_a_message(id, "video/mp4", announced);
      downloads.lanes = LaneRecords{};
      state.active_downloads = std::make_shared<ActiveDownloadBoard>();
      watch(std::string(64, 'f'));
      ExpressLane lane(express_parts());
      NodeLanes node(downloads.lanes, [this] { return folder.path(); }, timers);
      c.set_aside(lane, id);
      lane.publish();
      auto row = c.figures;
      row.waiting = true;
      row.awaits = c.awaits;
      const auto entry = [&]() -> std::optional<RunningDownload> {
        const auto board = state.active_downloads->running();
        const auto found = board.find(id);
        return found == board.end() ? std::nullopt : std::optional<RunningDownload>(found->second);
      };
      EXPECT_EQ(entry(), row);
      EXPECT_EQ(shown_cids(), std::vector<std::string>{id});

      if (stopped) {
        node.keep_from_background({id}, core::KeptCause::Stopped);
        EXPECT_TRUE(shown_cids().empty()) << "off the list as soon as it is stopped";
        lane.publish();
        EXPECT_EQ(entry(), std::nullopt);
      }
      c.comes(lane, id);
      lane.publish();
      const auto again = entry();
      if (!stopped) {
        EXPECT_TRUE(again && again->waiting && again->awaits == Awaits::Turn) << "listed as queued again";
      } else {
        EXPECT_EQ(again, std::nullopt);
      }
      const auto prepared_before = transfers->prepared.size();
      (void)lane.activate(timers->now());
      const auto prepared =
          std::count_if(transfers->prepared.begin() + static_cast<std::ptrdiff_t>(prepared_before),
                        transfers->prepared.end(), [&](const auto& gesture) { return gesture.cid == id; });
      EXPECT_EQ(prepared, stopped ? 0 : 1);
    }
  }
}

TEST_F(ExpressLaneTest, AReplyForADownloadNotRunningWaitsInTheLateReserve) {
  ExpressLane lane(express_parts());
  const auto peer = p2p::PeerId::random();
  lane.take_reply(ChunkTaskResult{cid(1), 1, peer, ChunkOutcome{chunk_outcome::Data{Bytes(1000, 7)}}}, timers->now());
  lane.take_reply(ChunkTaskResult{cid(2), 0, peer, ChunkOutcome{chunk_outcome::Failed{"x"}}}, timers->now());
  auto late = state.downloads->ledger->ledger_take_late_chunks(cid(1), timers->now());
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].offset, kChunkSize);
  EXPECT_EQ(late[0].length, 1000u);
  EXPECT_EQ(late[0].source, peer);
  EXPECT_EQ(late[0].lane, kLaneExpress);
  EXPECT_TRUE(state.downloads->ledger->ledger_take_late_chunks(cid(2), timers->now()).empty());
}

class ExpressLaneOnDiskTest : public ExpressLaneTest {
 protected:
  // The lane takes a 40-chunk download of cid(1) over a real part file, with one source.
  void start(ExpressLane& lane) {
    state.downloads->lanes.express_cids->insert(cid(1));
    auto job = testing::job_over_part_file(part_writers.registry, folder.path(), cid(1), {}, 40 * kChunkSize, false);
    job.sources = {source};
    lane.take_init(InitOutcome{MediaGesture{own, cid(1)}, std::move(job)}, timers->now());
  }

  testing::TestPartWriters part_writers;
  p2p::PeerId source = p2p::PeerId::random();
};

TEST_F(ExpressLaneOnDiskTest, AnAnsweredChunkFreesItsPlaceInTheWindowAtOnce) {
  ExpressLane lane(express_parts());
  start(lane);
  const auto window = transfers->asked.size();
  ASSERT_GT(window, 0u);
  ASSERT_LT(window, 40u);
  const auto& first = transfers->asked.front();
  // The network task hands the reply to the ledger on its way to the lane, as it does for real.
  auto& ledger = *state.downloads->ledger;
  const auto sent = ledger.ledger_mark_sent(first.opened.request_id, first.opened.source, first.cid,
                                            first.chunk * kChunkSize, first.length, timers->now());
  (void)ledger.ledger_on_reply(sent, first.length, timers->now(), true);
  ChunkTaskResult answered{first.cid, first.chunk, first.opened.source,
                           ChunkOutcome{chunk_outcome::Data{Bytes(first.length, 7)}}};
  lane.take_reply(std::move(answered), timers->now());
  EXPECT_EQ(transfers->asked.size(), window + 1) << "the next chunk is asked without waiting for the top-up";
}

// Replies that come in while the disk is behind are held back; once the writer has caught up,
// the next maintenance pass (a tick, well before the 2 s top-up) asks for the free places.
TEST_F(ExpressLaneOnDiskTest, ChunksThatReachTheDiskAfterAHoldAreFollowedAtTheNextPass) {
  ExpressLane lane(express_parts());
  start(lane);
  lane.top_up(timers->now());  // the top-up is spent: only the pass below may ask again
  auto& ledger = *state.downloads->ledger;
  const auto answer = [&](std::size_t i) {
    // Copied: the lane's answer may ask for more, which moves the list.
    const auto chunk = transfers->asked[i].chunk;
    const auto length = transfers->asked[i].length;
    const auto opened = transfers->asked[i].opened;
    const auto sent = ledger.ledger_mark_sent(opened.request_id, opened.source, cid(1), chunk * kChunkSize, length,
                                              timers->now());
    (void)ledger.ledger_on_reply(sent, length, timers->now(), true);
    lane.take_reply(
        ChunkTaskResult{cid(1), chunk, opened.source, ChunkOutcome{chunk_outcome::Data{Bytes(length, 7)}}},
        timers->now());
  };
  auto& writer = lane.active().front().writer.writer();
  std::size_t held;
  {
    std::unique_lock disk_busy(writer.file_mutex);
    for (std::size_t i = 0; i < 6; ++i) answer(i);
    held = transfers->asked.size();
    ASSERT_LT(ledger.ledger_requests_for_cid(cid(1)), 8u) << "the writer's backlog held places of the window back";
  }
  ASSERT_TRUE(testing::within_ten_seconds([&] {
    std::lock_guard lock(writer.state_mutex);
    return writer.state.pending() == 0;
  }));
  timers->advance(50ms);
  lane.maintain(timers->now());
  EXPECT_GT(transfers->asked.size(), held) << "the free places are asked without waiting for the top-up";
}

// The running lane: replies that come in while the disk is behind are held back, and the disk
// catching up wakes the lane, which asks for the free places before its timer's bound.
TEST_F(ExpressLaneOnDiskTest, TheDiskCatchingUpWakesTheLaneBeforeItsTimer) {
  transfers->scripts[cid(1)] = [this]() -> Result<DownloadJob> {
    auto job = testing::job_over_part_file(part_writers.registry, folder.path(), cid(1), {}, 40 * kChunkSize, false);
    job.sources = {source};
    return job;
  };
  auto running = p2p::boxed(run_express_lane(express_parts()));
  auto cx = waker.context();
  ASSERT_TRUE(state.downloads->lanes.express_gestures->sender.try_send(MediaGesture{own, cid(1)}));
  const auto settle = [&] {
    for (int pass = 0; pass < 8; ++pass) ASSERT_TRUE(running->poll(cx).is_pending());
  };
  settle();
  ASSERT_GE(transfers->asked.size(), 6u) << "the activation asked for a window";
  auto& ledger = *state.downloads->ledger;
  std::shared_ptr<PartWriter> writer;
  {
    std::lock_guard lock(part_writers.registry->mutex);
    ASSERT_EQ(part_writers.registry->writers.size(), 1u);
    writer = part_writers.registry->writers.begin()->second;
  }
  std::size_t held = 0;
  int wakes = 0;
  {
    std::unique_lock disk_busy(writer->file_mutex);
    for (std::size_t i = 0; i < 6; ++i) {
      auto& asked = transfers->asked[i];
      const auto sent = ledger.ledger_mark_sent(asked.opened.request_id, asked.opened.source, cid(1),
                                                asked.chunk * kChunkSize, asked.length, timers->now());
      (void)ledger.ledger_on_reply(sent, asked.length, timers->now(), true);
      (void)asked.answer.send(ChunkTaskResult{cid(1), asked.chunk, asked.opened.source,
                                              ChunkOutcome{chunk_outcome::Data{Bytes(asked.length, 7)}}});
      settle();
    }
    held = transfers->asked.size();
    ASSERT_LT(ledger.ledger_requests_for_cid(cid(1)), 8u) << "the writer's backlog held places of the window back";
    // Counted while the disk is still held: once it is let go the writer may catch up and
    // wake the lane before this thread runs again.
    wakes = waker.count();
  }
  ASSERT_TRUE(testing::within_ten_seconds([&] {
    std::lock_guard lock(writer->state_mutex);
    return writer->state.pending() == 0;
  }));
  ASSERT_TRUE(testing::within_ten_seconds([&] { return waker.count() > wakes; })) << "the disk's progress woke no one";
  settle();
  EXPECT_GT(transfers->asked.size(), held) << "the free places are asked before the timer's bound";
}

// The player waits for a segment that is a whole chunk: the activation asks for its bytes as
// pieces of one source, the range buffer holds them, a short piece is asked of the other source,
// and the last piece completes the chunk, which goes to the part file.
TEST_F(ExpressLaneOnDiskTest, ASegmentWindowsPiecesAreBufferedRetriedAndAssembled) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  state.downloads->lanes.express_cids->insert(cid(1));
  const auto other = p2p::PeerId::random();
  auto job = testing::job_over_part_file(part_writers.registry, folder.path(), cid(1), {}, 8 * kChunkSize, false);
  job.sources = {source, other};
  state.downloads->lanes.seek_router->note_segment_window(cid(1), 9, 5 * kChunkSize, 6 * kChunkSize, timers->now());
  lane.take_init(InitOutcome{MediaGesture{own, cid(1)}, std::move(job)}, timers->now());
  ASSERT_TRUE(lane.segment_fetches().contains(cid(1)));
  EXPECT_TRUE(lane.segment_fetches().at(cid(1)).on_activation);
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < transfers->asked.size(); ++i) {
    if (transfers->asked[i].chunk == 5) pieces.push_back(i);
  }
  ASSERT_EQ(pieces.size(), 6u);
  // The network task ends each request in the ledger on its way to the lane, as it does for real.
  const auto answer = [&](std::size_t i, std::uint64_t bytes) {
    // Copied: the lane's answer may ask for more, which moves the list.
    const auto chunk = transfers->asked[i].chunk;
    const auto opened = transfers->asked[i].opened;
    const AskedRange range{transfers->asked[i].offset, transfers->asked[i].length};
    auto& ledger = *state.downloads->ledger;
    const auto sent =
        ledger.ledger_mark_sent(opened.request_id, opened.source, cid(1), range.offset, range.length, timers->now());
    (void)ledger.ledger_on_reply(sent, bytes, timers->now(), true);
    lane.take_reply(
        ChunkTaskResult{cid(1), chunk, opened.source, ChunkOutcome{chunk_outcome::Data{Bytes(bytes, 7)}}, range},
        timers->now());
  };
  // The first piece is the urgent request; once it is answered the other source no longer
  // stands by for it.
  answer(pieces.front(), transfers->asked[pieces.front()].length);
  const auto short_one = pieces.back();
  const auto asked_before = transfers->asked.size();
  answer(short_one, 100);
  ASSERT_GT(transfers->asked.size(), asked_before);
  const auto& again = transfers->asked[asked_before];
  EXPECT_EQ(again.offset, transfers->asked[short_one].offset);
  EXPECT_EQ(again.length, transfers->asked[short_one].length);
  EXPECT_NE(again.opened.source, transfers->asked[short_one].opened.source);
  EXPECT_EQ(log.lines_with("(otra fuente: longitud)").size(), 1u);
  const auto retried = asked_before;

  for (std::size_t k = 1; k + 1 < pieces.size(); ++k) answer(pieces[k], transfers->asked[pieces[k]].length);
  EXPECT_EQ(state.downloads->range_buffer->bytes_of(cid(1)), kChunkSize - transfers->asked[short_one].length);
  EXPECT_EQ(lane.active().front().chunk_bitmap[5], 0);
  answer(retried, transfers->asked[retried].length);
  EXPECT_EQ(lane.active().front().chunk_bitmap[5], 1);
  EXPECT_EQ(state.downloads->range_buffer->bytes_of(cid(1)), 0u);
  EXPECT_EQ(log.lines_with("trozo 5 completo con 6 pieza(s): al escritor").size(), 1u);
  lane.maintain(timers->now());
  EXPECT_TRUE(lane.segment_fetches().at(cid(1)).complete);
}

// A piece that came back after its request was given up waits in the ledger's late reserve;
// maintenance hands it to the range path as the piece it is, not as a chunk of the wrong size.
TEST_F(ExpressLaneOnDiskTest, ALatePieceFromTheReserveGoesToTheRangeBuffer) {
  ExpressLane lane(express_parts());
  state.downloads->lanes.express_cids->insert(cid(1));
  auto job = testing::job_over_part_file(part_writers.registry, folder.path(), cid(1), {}, 4 * kChunkSize, false);
  job.sources = {source};
  lane.take_init(InitOutcome{MediaGesture{own, cid(1)}, std::move(job)}, timers->now());
  (void)state.downloads->ledger->ledger_park_late_chunk(
      LateChunk{cid(1), Bytes(4096, 7), timers->now(), std::nullopt, kChunkSize + 8192, 4096, source, kLaneExpress},
      timers->now());
  lane.maintain(timers->now());
  EXPECT_EQ(state.downloads->range_buffer->bytes_of(cid(1)), 4096u);
  EXPECT_EQ(lane.active().front().chunk_bitmap[1], 0);
}

// A whole chunk is told from a piece by its range: the short last chunk answered whole counts
// whole, and the chunk that completes every chunk from the cursor to the end puts the cursor
// back to 0.
TEST_F(ExpressLaneOnDiskTest, TheLastChunksRemainderIsAWholeChunk) {
  ExpressLane lane(express_parts());
  state.downloads->lanes.express_cids->insert(cid(1));
  auto job = testing::job_over_part_file(part_writers.registry, folder.path(), cid(1), {}, 2 * kChunkSize + 1000, false);
  job.sources = {source};
  lane.take_init(InitOutcome{MediaGesture{own, cid(1)}, std::move(job)}, timers->now());
  lane.take_seek(SeekTarget{cid(1), 2 * kChunkSize}, timers->now());
  ASSERT_EQ(lane.active().front().first_missing, 2u);
  lane.take_reply(ChunkTaskResult{cid(1), 2, source, ChunkOutcome{chunk_outcome::Data{Bytes(1000, 7)}},
                                  AskedRange{2 * kChunkSize, 1000}},
                  timers->now());
  EXPECT_EQ(lane.active().front().chunk_bitmap[2], 1);
  EXPECT_EQ(lane.active().front().first_missing, 0u);
  // A reply at the object's end is a piece, and a wrong one: nothing changes.
  lane.take_reply(ChunkTaskResult{cid(1), 2, source, ChunkOutcome{chunk_outcome::Data{Bytes(10, 7)}},
                                  AskedRange{2 * kChunkSize + 1000, 10}},
                  timers->now());
  EXPECT_EQ(state.downloads->range_buffer->bytes_of(cid(1)), 0u);
}

// The media commands' order holds: a cancel stops only the downloads asked before it, and the
// partial files of a download the lane still prepares stay for the lane to let go of.
TEST_F(ExpressLaneTest, ACancelStopsOnlyWhatWasAskedBeforeIt) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  NodeLanes commands(state.downloads->lanes, [&] { return folder.path(); }, timers);
  auto deliver = [&] {
    while (auto gesture = lane.parts().gestures.try_recv()) lane.take_gesture(std::move(*gesture));
  };
  activate_express(lane, 1);  // the first fetch runs
  (void)commands.cancel_downloads_matching({cid(1)});
  commands.express(LaneRequest{own, cid(1)});  // fetched again before the lane saw the cancel
  deliver();
  lane.maintain(timers->now());
  ASSERT_EQ(lane.active().size(), 1u);
  EXPECT_TRUE(log.lines_with("Cancelled download").empty());
  EXPECT_FALSE(state.downloads->lanes.purge_requests->contains(cid(1)));

  (void)commands.cancel_downloads_matching({cid(1)});  // after the fetch: it stops the download
  lane.maintain(timers->now());
  EXPECT_TRUE(lane.active().empty());
  EXPECT_EQ(log.lines_with("[EXPRESS] Cancelled download for 0000000000000000").size(), 1u);

  // Still being prepared (the writer may hold its files): the files wait for the lane.
  const auto part = core::part_file_path(folder.path(), cid(2));
  std::filesystem::create_directories(part.parent_path());
  std::ofstream(part, std::ios::binary) << std::string(100, 'x');
  commands.express(LaneRequest{own, cid(2)});
  deliver();
  (void)lane.activate(timers->now());
  ASSERT_EQ(lane.inits().size(), 1u);
  EXPECT_EQ(commands.cancel_downloads_matching({cid(2)}), 0u);
  EXPECT_TRUE(std::filesystem::exists(part));
  EXPECT_TRUE(state.downloads->lanes.purge_requests->contains(cid(2)));
}


// The user stops a download both lanes hold (the background lane runs it until it hands it over)
// and the background lane's copy takes the cancel: this lane's copy leaves all the same and asks
// for none of its chunks again. A stopped object queued here by another road (a due retry, a
// lifted park) is not prepared; the user opening it again brings it back.
TEST_F(ExpressLaneTest, AStoppedDownloadLeavesThoughTheBackgroundLaneTookItsCancel) {
  ExpressLane lane(express_parts());
  NodeLanes commands(state.downloads->lanes, [&] { return folder.path(); }, timers);
  auto& lanes = state.downloads->lanes;
  for (int n = 1; n <= 2; ++n) {
    state.media_commands->gestures.record(cid(n), timers->now());
    activate_express(lane, n);
  }
  commands.keep_from_background({cid(1), cid(3)}, core::KeptCause::Stopped);
  (void)commands.cancel_downloads_matching({cid(1)});
  ASSERT_TRUE(lanes.cancel_requests->erase(cid(1)));  // the background lane met it first
  transfers->asked.clear();
  lane.maintain(timers->now());
  timers->advance(kExpressTopUpEvery);
  lane.top_up(timers->now());
  ASSERT_EQ(lane.active().size(), 1u);
  EXPECT_EQ(lane.active()[0].cid, cid(2));
  EXPECT_FALSE(lanes.express_cids->contains(cid(1)));
  EXPECT_FALSE(lanes.lane_cids->contains(cid(1)));
  EXPECT_TRUE(std::none_of(transfers->asked.begin(), transfers->asked.end(), [](const auto& asked) { return asked.cid == cid(1); }));

  lane.take_gesture(MediaGesture{own, cid(3)});  // not through an express request: the mark holds
  (void)lane.activate(timers->now());
  EXPECT_TRUE(transfers->prepared.empty());
  EXPECT_FALSE(lanes.express_cids->contains(cid(3)));

  commands.express(LaneRequest{own, cid(1)});
  while (auto gesture = lane.parts().gestures.try_recv()) lane.take_gesture(std::move(*gesture));
  (void)lane.activate(timers->now());
  ASSERT_EQ(transfers->prepared.size(), 1u);
  EXPECT_EQ(transfers->prepared[0].cid, cid(1));
}

TEST_F(ExpressLaneTest, ADownloadWithoutALiveSourceIsRescuedAndItsRescueTimeIsNoStall) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  activate_express(lane, 1, 8, 0);
  watch(cid(1));
  transfers->asked.clear();
  lane.maintain(timers->now());
  EXPECT_EQ(log.lines_with("info [EXPRESS] 0000000000000000 sin fuentes: rescate (búsqueda DHT + candidatas locales)")
                .size(),
            1u);
  EXPECT_EQ(spawned.size(), 1u);
  timers->advance(31s);
  lane.maintain(timers->now());
  ASSERT_EQ(lane.active().size(), 1u) << "not judged stalled while its rescue runs";
  EXPECT_EQ(spawned.size(), 1u) << "one rescue at a time";

  const auto holder = p2p::PeerId::random();
  ASSERT_TRUE(lane.rescues().results.first.try_send(RescueResult{cid(1), {holder}, {}, {}, {}, 40ms}));
  timers->advance(1s);
  lane.maintain(timers->now());
  ASSERT_EQ(lane.active().size(), 1u) << "the new source gets its chance before any stall";
  EXPECT_EQ(lane.active().front().sources, std::vector<p2p::PeerId>{holder});
  EXPECT_FALSE(transfers->asked.empty()) << "asked at once, not at the next top-up";
  EXPECT_EQ(log.lines_with("info [EXPRESS] 0000000000000000 rescate: +1 fuente(s)").size(), 1u);
  timers->advance(31s);
  lane.maintain(timers->now());
  EXPECT_TRUE(lane.active().empty()) << "silent since the rescue: stalled";
  EXPECT_EQ(log.lines_with("stuck (no progress in 30s, 0/16777216): retry in 15s (attempt 1) · sin peticiones en "
                           "el cable")
                .size(),
            1u);
}

// A source whose chunks went out and then nothing came back is mute: the lane's next pass asks
// its chunks of the download's other source; a download in view whose only source went mute
// gets a rescue. No request runs out of time meanwhile, so what goes again is the mute sweep's.
TEST_F(ExpressLaneTest, AMuteSourcesChunksAreAskedOfAnotherSourceByThePass) {
  p2p::testing::LogCapture log;
  use_ledger(true, 50s);
  auto& ledger = *state.downloads->ledger;
  ExpressLane lane(express_parts());
  activate_express(lane, 1, 8, 2);
  activate_express(lane, 2, 8, 1);
  state.media_commands->player.note(cid(1), timers->now());
  watch(cid(2));
  const auto mute = lane.active().back().sources[0];
  const auto other = lane.active().back().sources[1];
  const auto only = lane.active().front().sources[0];
  std::set<std::pair<std::string, std::uint64_t>> silenced;
  for (const auto& asked : transfers->asked) {
    if (asked.opened.source == other) continue;
    ledger.ledger_mark_sent(asked.opened.request_id, asked.opened.source, asked.cid, asked.offset, asked.length,
                            timers->now());
    if (asked.opened.source == mute) silenced.emplace(asked.cid, asked.chunk);
  }
  ASSERT_FALSE(silenced.empty());
  transfers->asked.clear();
  lane.maintain(timers->now());
  EXPECT_TRUE(transfers->asked.empty()) << "nothing is mute yet";
  timers->advance(21s);
  state.media_commands->player.note(cid(1), timers->now());
  lane.maintain(timers->now());
  std::set<std::pair<std::string, std::uint64_t>> reasked;
  for (const auto& asked : transfers->asked) {
    EXPECT_EQ(asked.opened.source, other);
    reasked.emplace(asked.cid, asked.chunk);
  }
  EXPECT_EQ(reasked, silenced);
  EXPECT_EQ(log.lines_with(fmt::format("se pide también a otra fuente: {} trozo(s)", silenced.size())).size(), 1u);
  EXPECT_EQ(lane.active().front().rescue_mark, (RescueMark{RescueMark::Kind::MuteSource, only}))
      << "its only source went mute while in view";
  lane.maintain(timers->now());
  EXPECT_EQ(log.lines_with(fmt::format("info [EXPRESS] {} su única fuente {} está muda: rescate",
                                       cid(2).substr(0, 16), core::peer_short(only)))
                .size(),
            1u);
}

// Whatever the lane held of a purged object (a queued gesture, an init, a running download),
// its partial files go once the lane lets go of it, with the cancel asked alongside.
TEST_F(ExpressLaneTest, APurgedObjectsFilesGoWhenTheLaneLetsGoOfIt) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  NodeLanes commands(state.downloads->lanes, [&] { return folder.path(); }, timers);
  auto& lanes = state.downloads->lanes;
  auto deliver = [&] {
    while (auto gesture = lane.parts().gestures.try_recv()) lane.take_gesture(std::move(*gesture));
  };
  for (int n = 1; n <= 4; ++n) write_partial(cid(n));
  commands.express(LaneRequest{own, cid(2)});  // its init brings a job
  commands.express(LaneRequest{own, cid(3)});  // its init fails
  commands.express(LaneRequest{own, cid(5)});
  deliver();
  (void)lane.activate(timers->now());
  ASSERT_EQ(transfers->prepared.size(), 3u);
  commands.express(LaneRequest{own, cid(1)});  // queued behind three inits
  deliver();
  EXPECT_EQ(commands.cancel_downloads_matching({cid(1), cid(2), cid(3)}), 0u);  // all held by the lane
  lane.take_init(InitOutcome{MediaGesture{own, cid(2)}, bare_job(cid(2), 8, 1)}, timers->now());
  lane.take_init(InitOutcome{MediaGesture{own, cid(3)}, tl::unexpected(Error{"META timed out"})}, timers->now());
  EXPECT_TRUE(lane.active().empty());
  EXPECT_TRUE(lane.book().retries.empty()) << "the purge wins over the failure";
  (void)lane.activate(timers->now());
  EXPECT_TRUE(lane.queue().empty());
  EXPECT_EQ(transfers->prepared.size(), 3u) << "a purged gesture is not prepared";
  for (int n = 1; n <= 3; ++n) {
    EXPECT_FALSE(partial_left(cid(n))) << n;
    EXPECT_FALSE(lanes.purge_requests->contains(cid(n))) << n;
    EXPECT_FALSE(lanes.cancel_requests->contains(cid(n))) << n;
    EXPECT_FALSE(lanes.express_cids->contains(cid(n))) << n;
  }
  EXPECT_EQ(log.lines_with("purgada por petición (100 bytes)").size(), 3u);

  activate_express(lane, 4);  // running: cancelled at the next maintenance, then purged
  EXPECT_EQ(commands.cancel_downloads_matching({cid(4)}), 0u);
  EXPECT_TRUE(partial_left(cid(4)));
  lane.maintain(timers->now());
  EXPECT_TRUE(lane.active().empty());
  EXPECT_FALSE(partial_left(cid(4)));
  EXPECT_EQ(log.lines_with("purgada por petición (100 bytes)").size(), 4u);
}

TEST_F(ExpressLaneTest, FailureVerdictsAreLoggedAndToldAsTheLaneDecides) {
  p2p::testing::LogCapture log;
  state.foreground = std::make_shared<ForegroundFlag>(GatingMode::Shared, true);
  ExpressLane lane(express_parts());
  const auto fail_init = [&](int n) {
    lane.take_init(InitOutcome{MediaGesture{own, cid(n)}, tl::unexpected(Error{"META timed out"})}, timers->now());
  };
  fail_init(1);
  EXPECT_EQ(log.lines_with("warning [EXPRESS] Init failed for 0000000000000000 (META timed out): retry in 15s (attempt 1)")
                .size(),
            1u);
  EXPECT_EQ(transfers->fetched_whole, std::vector<std::string>{cid(1)}) << "every peer asked meanwhile";
  ASSERT_EQ(events_named("media-searching").size(), 1u);

  auto& cost = *state.downloads->lanes.network_cost;
  cost.mode.store(1);
  state.foreground->set_foreground(false);
  fail_init(1);
  EXPECT_EQ(log.lines_with("info [EXPRESS] Init failed for 0000000000000000 (META timed out): reintento aplazado "
                           "(segundo plano), no cuenta (attempt 1)")
                .size(),
            1u);
  EXPECT_EQ(events_named("media-searching").size(), 1u) << "a deferral tells nothing";
  state.foreground->set_foreground(true);
  cost.mode.store(0);

  for (int attempt = 2; attempt <= 9; ++attempt) {
    lane.take_gesture(MediaGesture{own, cid(1)});  // a new gesture drops the pending retry, not the count
    fail_init(1);
  }
  EXPECT_EQ(log.lines_with("warning [EXPRESS] Init failed for 0000000000000000 (META timed out): aparcado 20 min tras 9 "
                           "intentos sin progreso ni interés (presupuesto del móvil)")
                .size(),
            1u);
  EXPECT_TRUE(state.downloads->park->park_state(cid(1)));
  EXPECT_FALSE(state.downloads->lanes.express_cids->contains(cid(1)));
}

// While the source hub still seeks sources for the object, its failures never park it and its
// count of failures without a search starts again; once the search is over, the ninth parks.
TEST_F(ExpressLaneTest, AnObjectStillSoughtIsRetriedWithoutEndAndParkedOnceTheSearchIsOver) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  auto& hub = *state.downloads->source_hub;
  const auto fail_init = [&] {
    lane.take_gesture(MediaGesture{own, cid(1)});
    lane.take_init(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"META timed out"})}, timers->now());
  };
  for (int attempt = 1; attempt <= 8; ++attempt) fail_init();
  hub.set_deadline(cid(1));
  for (int attempt = 9; attempt <= 12; ++attempt) fail_init();
  EXPECT_EQ(log.lines_with("(META timed out): retry in 15s (attempt 12)").size(), 1u);
  EXPECT_FALSE(state.downloads->park->park_state(cid(1)));
  timers->advance(kInterestAfterLeaving);
  ASSERT_FALSE(hub.is_searching(cid(1)));
  for (int attempt = 13; attempt <= 20; ++attempt) fail_init();
  EXPECT_FALSE(state.downloads->park->park_state(cid(1))) << "eight failures since the search";
  fail_init();
  EXPECT_EQ(log.lines_with("(META timed out): aparcado 20 min tras 21 intentos").size(), 1u);
  EXPECT_TRUE(state.downloads->park->park_state(cid(1)));
}

// The video in view waits 15 s between the retries of a preparation that reached none of its
// holders; once its holder connects again the running lane asks at once, not when the retry is
// due, and his "not found" to that ask (his program just started) is asked of him again 5 s later
// before any provider search. Another peer's connection changes nothing.
TEST_F(ExpressLaneTest, TheVideoInViewWaitingForItsHolderIsAskedOnceHeConnectsAndAskedAgainIfHeLacksIt) {
  const auto holder = p2p::PeerId::random();
  auto answer = std::string("no peer has file (tried 1): v2 outbound failure: DialFailure");
  transfers->scripts[cid(1)] = [&] { return Result<DownloadJob>(tl::unexpected(Error{answer})); };
  watch(cid(1));
  auto running = p2p::boxed(run_express_lane(express_parts()));
  const auto poll = [&] {
    for (int pass = 0; pass < 4; ++pass) {
      auto cx = waker.context();
      ASSERT_TRUE(running->poll(cx).is_pending());
    }
  };
  poll();
  auto gestures = state.downloads->lanes.express_gestures->sender;
  ASSERT_TRUE(gestures.try_send(MediaGesture{holder, cid(1)}));
  poll();
  ASSERT_EQ(transfers->prepared.size(), 1u);
  timers->advance(3s);
  tell_holder_back(state.downloads->lanes, p2p::PeerId::random());
  poll();
  EXPECT_EQ(transfers->prepared.size(), 1u) << "another peer connected";
  answer = "ALL_PEERS_NOT_FOUND (tried 1)";
  tell_holder_back(state.downloads->lanes, holder);
  poll();
  ASSERT_EQ(transfers->prepared.size(), 2u) << "its holder connected, 12 s before its retry";
  EXPECT_EQ(transfers->prepared.back(), (MediaGesture{holder, cid(1)}));
  EXPECT_TRUE(transfers->watched.empty()) << "no provider search for what he just said he lacks";
  timers->advance(4900ms);
  poll();
  EXPECT_EQ(transfers->prepared.size(), 2u);
  timers->advance(200ms);
  poll();
  ASSERT_EQ(transfers->prepared.size(), 3u) << "asked of him again";
  EXPECT_EQ(transfers->prepared.back(), (MediaGesture{holder, cid(1)}));
}

TEST_F(ExpressLaneTest, APassOver250msNamesItsSlowestPhaseAndTheWaitCountsInNone) {
  p2p::testing::LogCapture log;
  ExpressLane lane(express_parts());
  lane.next_pass(timers->now());
  lane.pause_clock(timers->now());
  timers->advance(5s);  // the wait for an event
  lane.enter_phase(ExpressPhase::Reply, timers->now());
  timers->advance(200ms);
  lane.enter_phase(ExpressPhase::Maintenance, timers->now());
  timers->advance(50ms);
  lane.next_pass(timers->now());
  EXPECT_TRUE(log.lines_with("[LATIDO]").empty()) << "250 ms is not over 250 ms";
  lane.enter_phase(ExpressPhase::Activation, timers->now());
  timers->advance(100ms);
  lane.enter_phase(ExpressPhase::Panel, timers->now());
  timers->advance(160ms);
  lane.next_pass(timers->now());
  EXPECT_EQ(log.lines_with("info [LATIDO] carril exprés: vuelta de 260 ms (rama panel: 160 ms)").size(), 1u);
}

TEST_F(ExpressLaneTest, TheRunningLaneWritesItsTickCell) {
  lane_ticks().express_ms.store(0);
  auto running = p2p::boxed(run_express_lane(express_parts()));
  auto cx = waker.context();
  EXPECT_TRUE(running->poll(cx).is_pending());
  timers->advance(50ms);  // the idle wait's bound
  EXPECT_TRUE(running->poll(cx).is_pending());
  const auto tick = lane_ticks().express_ms.load();
  EXPECT_GT(tick, 0u);
  EXPECT_LE(tick, unix_ms_now());
}

}  // namespace
}  // namespace corvetail::app::downloads
