// What the lanes do with prepared downloads: one completion per ".part" whichever lane asks,
// the hand-over from the express lane to the background lane (listed as waiting there at once),
// the attention verdict, and the requests of a source gone mute asked again elsewhere.
#include "app/downloads/jobs/download_jobs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/downloads/jobs/mute_sources.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

const std::string kCid = std::string(64, '7');

class DownloadJobsTest : public testing::TransferFixture {
 protected:
  // The tasks that still hold jobs go before the writers are awaited.
  ~DownloadJobsTest() override { spawned.clear(); }

  DownloadJob job(std::uint64_t total = 3 * kChunkSize, bool complete = false) {
    auto made = testing::job_over_part_file(writers, folder.path(), kCid, {}, total, complete);
    made.confirmed = state.downloads->confirmed_sources;
    return made;
  }
  LaneContext lane(std::string tag) {
    return LaneContext{folder.path(), state, store, std::make_shared<swarm_task::NoContentFilter>(),
                       std::make_shared<CidSet>(), nullptr, slots, std::move(tag)};
  }

  testing::TestPartWriters part_writers;
  std::shared_ptr<PartWriterRegistry>& writers = part_writers.registry;
  std::shared_ptr<CompletionSlots> slots = std::make_shared<CompletionSlots>(2);
  /// The express lane's transfers, whose requests go through the network task.
  std::shared_ptr<LaneTransfers> express_transfers() {
    return node_lane_transfers(kLaneExpress, lane("[EXPRESS]"), {}, p2p::PeerId::random(), {});
  }

  RecentGestures gestures;
};

TEST_F(DownloadJobsTest, TwoLanesCompletingOnePartFileStartOneCompletion) {
  p2p::testing::LogCapture log;
  open_store();
  auto express = job();
  auto background = job();  // joined the same writer
  EXPECT_TRUE(spawn_download_job(std::move(express), lane("[EXPRESS]")));
  EXPECT_FALSE(spawn_download_job(std::move(background), lane("[MEDIA-SWARM]")));
  EXPECT_TRUE(state.is_media_verifying(kCid));
  EXPECT_EQ(spawned.size(), 1u);
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] 7777777777777777 ya se está verificando (otro carril): se suelta sin otro finalize")
                .size(),
            1u);
}

TEST_F(DownloadJobsTest, ADemotedJobGoesToTheBackgroundLaneWithItsFirstSource) {
  auto demotions = *state.downloads->lanes.demotions->take_receiver();
  auto& express = *state.downloads->lanes.express_cids;
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random(), fallback = p2p::PeerId::random();
  // What it waits for there is what it waited for here: its turn while a source serves it, else a
  // holder, looked for or, once nobody was found, one to come.
  struct Case {
    std::vector<p2p::PeerId> sources;
    bool complete;
    p2p::PeerId handed;
    std::size_t confirmed;
    std::vector<p2p::PeerId> failed = {};
    bool nobody_found = false;
    Awaits awaits = Awaits::Turn;
  };
  for (const auto& row : {Case{{a, b}, false, a, 2}, Case{{}, false, fallback, 0, {}, false, Awaits::Search},
                          Case{{b}, true, b, 0}, Case{{a, b}, false, a, 2, {a}},
                          Case{{a}, false, a, 1, {a}, false, Awaits::Search},
                          Case{{a}, false, a, 1, {a}, true, Awaits::Holder}}) {
    SCOPED_TRACE(fmt::format("{} sources, {} failed{}", row.sources.size(), row.failed.size(),
                             row.nobody_found ? ", nobody found" : ""));
    auto demoted = job(3 * kChunkSize, row.complete);
    demoted.sources = row.sources;
    for (const auto& peer : row.failed) demoted.failure_counts[peer] = 1;
    demoted.nobody_found = row.nobody_found;
    demoted.lethe_peers.insert(b);
    demoted.chunk_bitmap = std::vector<std::uint8_t>(3, row.complete ? 1 : 0);
    state.downloads->confirmed_sources->forget_confirmed_source(kCid, a);
    state.downloads->confirmed_sources->forget_confirmed_source(kCid, b);
    express.insert(kCid);
    state.downloads->lanes.lane_cids->insert(kCid);
    demoted.mime_type = "video/mp4";
    demoted.bytes_received = row.complete ? 3 * kChunkSize : 0;
    const RunningDownload listed{"fondo", "video/mp4", demoted.bytes_received, 3 * kChunkSize, true, row.awaits};
    gestures.add(kCid, timers->now());
    gestures.add(std::string(64, '8'), timers->now());
    demote_express_job(std::move(demoted), state, gestures, fallback, "sin atención, gesto fresco ni vídeo sonando");
    EXPECT_FALSE(express.contains(kCid));
    EXPECT_FALSE(gestures.fresh(kCid, timers->now(), 5s));
    EXPECT_TRUE(gestures.fresh(std::string(64, '8'), timers->now(), 5s));
    // Listed as waiting in the background lane before that lane takes it in, and run by no lane
    // until it does: a stop deletes its files at once.
    EXPECT_EQ(state.active_downloads->running(), (std::map<std::string, RunningDownload>{{kCid, listed}}));
    EXPECT_FALSE(state.downloads->lanes.lane_cids->contains(kCid));
    auto handed = demotions.try_recv();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->gesture.peer, row.handed);
    auto carried = listed;
    carried.waiting = false;
    EXPECT_EQ(handed->figures, carried) << "the background lane lists it with these once it takes it in";
    const auto kept = state.downloads->confirmed_sources->confirmed_sources_for(kCid);
    EXPECT_EQ(kept.size(), row.confirmed);
    if (row.confirmed == 2) {
      EXPECT_EQ(kept[1], (ConfirmedSource{b, true}));
    }
  }
}

TEST_F(DownloadJobsTest, AttentionFromThePlayerMarksAndGestures) {
  const std::optional<std::string> playing = kCid;
  const auto verdict = [&](std::string_view cid) {
    return abandoned_hold_verdict(cid, playing, gestures, state, timers->now());
  };
  auto& parts = *state.downloads;
  const std::string other(64, '9');
  EXPECT_EQ(verdict(kCid), AttentionVerdict::VideoPlaying);
  EXPECT_EQ(verdict(other), AttentionVerdict::NoAttention);
  gestures.add(other, timers->now());
  timers->advance(5s);
  EXPECT_EQ(verdict(other), AttentionVerdict::FreshGesture);
  timers->advance(1ms);
  EXPECT_EQ(verdict(other), AttentionVerdict::NoAttention);
  parts.lanes.attention->mark(kCid, timers->now());
  parts.lanes.attention->mark(other, timers->now());
  timers->advance(15s);
  EXPECT_EQ(verdict(kCid), AttentionVerdict::Attention);
  EXPECT_EQ(verdict(other), AttentionVerdict::Attention);
  // An abandoned video counts for nothing on a metered network unless it plays.
  parts.abandoned->mark_abandoned(other);
  parts.abandoned->mark_abandoned(kCid);
  EXPECT_EQ(verdict(other), AttentionVerdict::Attention) << "mode 0 is never metered";
  parts.lanes.network_cost->mode = 1;
  EXPECT_EQ(verdict(other), AttentionVerdict::NoAttention);
  EXPECT_EQ(verdict(kCid), AttentionVerdict::Attention);
  parts.lanes.network_cost->stored_unmetered = true;
  EXPECT_EQ(verdict(other), AttentionVerdict::Attention);
  timers->advance(1ms);
  EXPECT_EQ(verdict(kCid), AttentionVerdict::VideoPlaying);
}

// A source whose started pieces have gone 20 s without delivering is mute: its urgent express
// requests are asked of the job's other source, most urgent first; the rest stay.
TEST_F(DownloadJobsTest, AMuteSourcesExpressRequestsGoElsewhere) {
  p2p::testing::LogCapture log;
  auto& ledger = *state.downloads->ledger;
  const auto mute = p2p::PeerId::random(), other = p2p::PeerId::random();
  std::vector<DownloadJob> jobs;
  jobs.push_back(job(6 * kChunkSize));
  jobs[0].sources = {mute, other};
  const auto open = [&](std::uint64_t chunk, std::uint8_t lane, std::uint8_t urgency) {
    const auto opened = std::get<Opened>(ledger.ledger_open_request(
        {mute}, ChunkRequestSpec{kCid, chunk, chunk * kChunkSize, 65'536, lane, urgency, true, false}, timers->now()));
    ledger.ledger_mark_sent(opened.request_id, mute, kCid, chunk * kChunkSize, 65'536, timers->now());
  };
  open(4, kLaneExpress, 2);
  open(1, kLaneExpress, 1);
  open(2, kLaneExpress, 3);
  open(3, kLaneBackground, kUrgencyBackground);
  timers->advance(20s);
  p2p::FuturesUnordered<ChunkTaskResult> running;
  SegmentFetches hints;
  reassign_mute_source_chunks(state, jobs, std::nullopt, gestures, hints, *express_transfers(), running,
                              timers->now());
  EXPECT_EQ(running.size(), 2u);
  auto cx = waker.context();
  (void)running.poll_next(cx);
  serve();
  ASSERT_EQ(ranges_asked.size(), 2u);
  EXPECT_EQ(ranges_asked[0].offset, 1 * kChunkSize);
  EXPECT_EQ(ranges_asked[1].offset, 4 * kChunkSize);
  EXPECT_EQ(ranges_asked[0].peer, other);
  EXPECT_EQ(log.lines_with("se pide también a otra fuente: 2 trozo(s)").size(), 1u);
  EXPECT_EQ(jobs[0].rescue_mark.kind, RescueMark::Kind::Unmarked);
}

TEST_F(DownloadJobsTest, AJobWhoseOnlySourceWentMuteAsksForARescueWhilePlaying) {
  auto& ledger = *state.downloads->ledger;
  const auto mute = p2p::PeerId::random();
  std::vector<DownloadJob> jobs;
  jobs.push_back(job(6 * kChunkSize));
  jobs[0].sources = {mute};
  const auto opened = std::get<Opened>(ledger.ledger_open_request(
      {mute}, ChunkRequestSpec{kCid, 0, 0, kChunkSize, kLaneExpress, 1, false, false}, timers->now()));
  ledger.ledger_mark_sent(opened.request_id, mute, kCid, 0, kChunkSize, timers->now());
  timers->advance(20s);
  p2p::FuturesUnordered<ChunkTaskResult> running;
  SegmentFetches hints;
  reassign_mute_source_chunks(state, jobs, kCid, gestures, hints, *express_transfers(), running, timers->now());
  EXPECT_TRUE(running.empty()) << "the only source is the mute one";
  EXPECT_EQ(jobs[0].rescue_mark, (RescueMark{RescueMark::Kind::MuteSource, mute}));
}

}  // namespace
}  // namespace corvetail::app::downloads
