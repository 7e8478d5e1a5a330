// The two transfer feeds on the hand-driven clock: what each cycle sends, the one empty message
// after the last transfer, the queue lengths' changes while no download runs, the downloads the
// user stopped left out, and the figures of one upload's progress.
#include "app/periodic_tasks/transfer_feeds.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/state/cid_set.hpp"
#include "app/state/media/hls_segment_owners.hpp"
#include "app/state/media/kept_from_background.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::EmittedEvents;
using testing::TaskDriver;

UploadEntry upload(std::string id, std::uint64_t sent, std::uint64_t total, p2p::Instant sampled,
                   std::uint64_t sampled_bytes) {
  UploadEntry entry{.upload_id = std::move(id), .filename = "foto.jpg", .mime_type = "image/jpeg", .bytes_total = total};
  entry.bytes_sent->store(sent);
  *entry.sample = UploadEntry::SpeedSample{sampled, sampled_bytes};
  return entry;
}

TEST(UploadProgressEntryTest, FiguresOfOneLook) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const p2p::Instant t0{};
  struct Case {
    const char* name;
    std::uint64_t sent, total;
    p2p::Duration since_sample;
    std::uint64_t sampled_bytes;
    std::uint64_t speed, eta;
    std::uint32_t pct;
  };
  for (const auto& c : {
           Case{"half way at 1 MB/s", 5'000'000, 10'000'000, 1s, 4'000'000, 1'000'000, 5, 50},
           Case{"looks closer than 50 ms measure nothing", 5'000'000, 10'000'000, 40ms, 0, 0, 0, 50},
           Case{"an unknown total", 3, 0, 1s, 0, 3, 0, 100},
           Case{"more sent than the total", 12, 10, 1s, 2, 10, 0, 100},
           Case{"a counter that went back", 100, 1000, 1s, 500, 0, 0, 10},
           Case{"a percentage that would overflow", kMax / 50, kMax, 1s, kMax / 50, 0, 0, 1},
       }) {
    SCOPED_TRACE(c.name);
    const auto entry = upload("u1", c.sent, c.total, t0, c.sampled_bytes);
    const auto now = t0 + c.since_sample;
    const auto progress = upload_progress_entry(entry, now);
    EXPECT_EQ(progress.speed_bps, c.speed);
    EXPECT_EQ(progress.eta_secs, c.eta);
    EXPECT_EQ(progress.pct, c.pct);
    EXPECT_EQ(entry.sample->at, now) << "the sample moves on in every case";
    EXPECT_EQ(entry.sample->bytes, c.sent);
  }
}

TEST(UploadProgressFeedTest, SendsWhileUploadingThenOneEmptyListThenNothing) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto uploads = std::make_shared<UploadTable>();
  EmittedEvents emitted;
  TaskDriver feed(timers, p2p::boxed(upload_progress_feed(timers, uploads, emitted.emitter())));
  feed.advance(2s);
  EXPECT_TRUE(emitted.events.empty()) << "no uploads ever: nothing sent";

  uploads->add(upload("u1", 0, 100, timers->now(), 0));
  feed.advance(1s);
  ASSERT_EQ(emitted.events.size(), 2u);
  EXPECT_EQ(emitted.events[0].first, "upload-progress");
  EXPECT_EQ(emitted.events[0].second,
            R"([{"upload_id":"u1","filename":"foto.jpg","mime_type":"image/jpeg","bytes_sent":0,"bytes_total":100,)"
            R"("speed_bps":0,"eta_secs":0,"pct":0}])");

  uploads->remove("u1");
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 3u);
  EXPECT_EQ(emitted.events.back().second, "[]");
}

TEST(UploadProgressFeedTest, TicksMissedWhileStalledComeAtOnce) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto uploads = std::make_shared<UploadTable>();
  uploads->add(upload("u1", 0, 100, timers->now(), 0));
  EmittedEvents emitted;
  TaskDriver feed(timers, p2p::boxed(upload_progress_feed(timers, uploads, emitted.emitter())));
  ASSERT_EQ(emitted.events.size(), 1u);
  timers->advance(2s);
  feed.poll();
  EXPECT_EQ(emitted.events.size(), 5u) << "the four missed ticks, one after another";
}

// With nothing running the page still shows the queue lengths: each change of them goes out once
// (a stop empties the background queue seconds after the last download left the list), and
// nothing else does; while downloads run, every tick does, then one empty snapshot.
TEST(DownloadsSnapshotFeedTest, QueuesAloneGoOutAtEachChangeAndOneEmptySnapshotFollowsTheLastDownload) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto board = std::make_shared<ActiveDownloadBoard>();
  EmittedEvents emitted;
  const auto stopped = std::make_shared<KeptFromBackground>();
  TaskDriver feed(timers, p2p::boxed(downloads_snapshot_feed(timers, board, stopped, std::make_shared<HlsSegmentOwners>(), std::make_shared<CidSet>(), emitted.emitter())));
  feed.advance(2s);
  EXPECT_TRUE(emitted.events.empty()) << "nothing running, nothing queued";
  board->express_queued = 2;
  board->background_queued = 7;
  feed.advance(2s);
  ASSERT_EQ(emitted.events.size(), 1u) << "the queues filled: once";
  EXPECT_EQ(emitted.events[0].second, R"({"active":[],"express_queued":2,"background_queued":7})");

  board->set("bafy1", RunningDownload{"express", "video/mp4", 10, 20});
  feed.advance(1s);
  ASSERT_EQ(emitted.events.size(), 3u) << "every tick while it runs";
  EXPECT_EQ(emitted.events[1].first, "downloads-snapshot");
  EXPECT_EQ(emitted.events[1].second,
            R"({"active":[{"cid":"bafy1","lane":"express","mime_type":"video/mp4","bytes_received":10,)"
            R"("total_size":20,"waiting":false}],"express_queued":2,"background_queued":7})");

  board->remove("bafy1");
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 4u) << "one empty snapshot, then silence while the queues stay";
  EXPECT_EQ(emitted.events[3].second, R"({"active":[],"express_queued":2,"background_queued":7})");
  board->background_queued = 0;
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 5u) << "the background queue emptied: once";
  EXPECT_EQ(emitted.events[4].second, R"({"active":[],"express_queued":2,"background_queued":0})");
}

// Downloads set aside stay listed for minutes (a park lasts 20): with none running, each change of
// the rows goes out once and then nothing, as the queues do.
TEST(DownloadsSnapshotFeedTest, DownloadsSetAsideGoOutAtEachChangeOnly) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto board = std::make_shared<ActiveDownloadBoard>();
  EmittedEvents emitted;
  const auto stopped = std::make_shared<KeptFromBackground>();
  TaskDriver feed(timers, p2p::boxed(downloads_snapshot_feed(timers, board, stopped, std::make_shared<HlsSegmentOwners>(), std::make_shared<CidSet>(), emitted.emitter())));
  board->set("bafy1", RunningDownload{"fondo", "video/mp4", 10, 20, true, Awaits::Source});
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 1u) << "listed: once";
  EXPECT_EQ(emitted.events[0].second,
            R"({"active":[{"cid":"bafy1","lane":"fondo","mime_type":"video/mp4","bytes_received":10,)"
            R"("total_size":20,"waiting":true,"awaits":"source"}],"express_queued":0,"background_queued":0})");
  board->set("bafy1", RunningDownload{"fondo", "video/mp4", 10, 20, true, Awaits::Turn});
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 2u) << "its park lifted, it waits for its turn: once";
  board->set("bafy1", RunningDownload{"fondo", "video/mp4", 10, 20});
  feed.advance(1s);
  EXPECT_EQ(emitted.events.size(), 4u) << "running: every tick";
  stopped->keep({"bafy1"}, core::KeptCause::Stopped, timers->now(), 0);
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 5u) << "stopped: one empty snapshot";
  EXPECT_EQ(emitted.events[4].second, R"({"active":[],"express_queued":0,"background_queued":0})");
}

// The last download left the list while its whole file is checked, and the page read the partial
// files then: once the check ends (the file moved into place), one snapshot more goes out, so that
// it reads them again; nothing follows while nothing changes.
TEST(DownloadsSnapshotFeedTest, ACheckThatEndsGoesOutOnceThoughNoRowChanged) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto board = std::make_shared<ActiveDownloadBoard>();
  auto verifying = std::make_shared<CidSet>();
  EmittedEvents emitted;
  TaskDriver feed(timers, p2p::boxed(downloads_snapshot_feed(timers, board, std::make_shared<KeptFromBackground>(),
                                                             std::make_shared<HlsSegmentOwners>(), verifying,
                                                             emitted.emitter())));
  board->set("bafy1", RunningDownload{"fondo", "video/mp4", 20, 20});
  feed.advance(500ms);
  ASSERT_EQ(emitted.events.size(), 1u);
  verifying->insert("bafy1");
  board->remove("bafy1");
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 2u) << "its row went: one empty snapshot, then silence while it is checked";
  verifying->erase("bafy1");
  feed.advance(3s);
  ASSERT_EQ(emitted.events.size(), 3u) << "its check ended: once";
  EXPECT_EQ(emitted.events[2].second, R"({"active":[],"express_queued":0,"background_queued":0})");
}

// The user stops a download: the snapshot leaves it out from the next one, though the lane that
// runs it has not looked at it yet and the board still holds it.
TEST(DownloadsSnapshotFeedTest, ADownloadTheUserStoppedLeavesTheNextSnapshot) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto board = std::make_shared<ActiveDownloadBoard>();
  auto stopped = std::make_shared<KeptFromBackground>();
  board->set("bafy1", RunningDownload{"fondo", "video/mp4", 10, 20});
  board->set("bafy2", RunningDownload{"fondo", "image/jpeg", 1, 2});
  EmittedEvents emitted;
  TaskDriver feed(timers, p2p::boxed(downloads_snapshot_feed(timers, board, stopped, std::make_shared<HlsSegmentOwners>(), std::make_shared<CidSet>(), emitted.emitter())));
  stopped->keep({"bafy1"}, core::KeptCause::Stopped, timers->now(), 0);
  feed.advance(500ms);
  ASSERT_EQ(emitted.events.size(), 1u);
  EXPECT_EQ(emitted.events[0].second,
            R"({"active":[{"cid":"bafy2","lane":"fondo","mime_type":"image/jpeg","bytes_received":1,)"
            R"("total_size":2,"waiting":false}],"express_queued":0,"background_queued":0})");
  EXPECT_TRUE(board->running().contains("bafy1"));
}

}  // namespace
}  // namespace corvetail::app
