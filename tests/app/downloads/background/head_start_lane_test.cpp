// Head starts in the background lane: only the start of the video is asked for, one batch at a
// time; the start's preparation is asked for once the file's beginning is on disk; the download
// leaves the lane as soon as its start is written ("media-start-ready") or its head start was
// withdrawn (nothing emitted).
#include <gtest/gtest.h>

#include "app/downloads/background/background_lane.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Drives a head start through the lane by hand: it is registered, its job is settled into the
// lane, `transfer` asks for chunks, the test answers them, and `complete` decides whether the job
// stays or leaves. The registry in the shared state and the lane's active list must agree, so
// tests change the registry and then look at what the lane does. Registration comes before
// `start`, because a head job without an entry is not activated. Nothing advances between calls,
// as the test makes every step itself.
class HeadStartLaneTest : public testing::LaneFixture {
 protected:
  HeadStartRegistry& registry() { return *state.downloads->head_starts; }
  /// A registered head start whose start ranges are ready.
  void ready(const std::string& id, std::vector<ByteRange> ranges) {
    // The three calls go in this order: an entry is requested, marked as preparing, then finished
    // with its ranges. A failed assertion only leaves this helper, not the calling test.
    ASSERT_TRUE(registry().head_start_request(id));
    ASSERT_TRUE(registry().head_start_begin_preparation(id));
    ASSERT_TRUE(registry().head_start_finish(id, head_start::Ready{std::move(ranges), true}));
  }
  DownloadJob head_job(DownloadJob job) {
    job.head_only_requested = true;
    return job;
  }
  // Enters the lane as the outcome of a successful preparation.
  void start(BackgroundLane& lane, DownloadJob job) {
    const auto id = job.cid;
    lane.settle_init(only(InitOutcome{MediaGesture{own, id}, std::move(job)}), {}, timers->now());
  }
  void answer_all(BackgroundLane& lane) {
    // Swaps the list out first, so each request is answered once and anything asked meanwhile
    // lands in a fresh list.
    for (auto& asked : std::exchange(transfers->asked, {})) {
      lane.apply_chunk_result(ChunkTaskResult{asked.cid, asked.chunk, asked.opened.source,
                                              ChunkOutcome{chunk_outcome::Data{Bytes(asked.length, 9)}}},
                              timers->now());
    }
  }
  std::vector<std::uint64_t> asked_chunks() const {
    std::vector<std::uint64_t> chunks;
    for (const auto& asked : transfers->asked) chunks.push_back(asked.chunk);
    return chunks;
  }
  // Backed by a part file, unlike a bare job, so answered chunks can be written and the start can
  // count as on disk.
  DownloadJob part_job(const std::string& id, std::uint64_t total) {
    auto job = testing::job_over_part_file(part_writers.registry, folder.path(), id, {}, total, false);
    job.sources = {p2p::PeerId::random()};
    return head_job(std::move(job));
  }

  testing::TestPartWriters part_writers;
};

TEST_F(HeadStartLaneTest, OnlyTheStartIsAskedForAndAgainOnlyOnceNothingIsOut) {
  BackgroundLane lane(parts());
  // The range runs just past the end of chunk 0, so chunk 1 is needed as well: two of the ten
  // chunks.
  ready(cid(1), {{0, kChunkSize + 1}});
  start(lane, head_job(bare_job(cid(1), 10, 1)));
  lane.transfer(timers->now());
  EXPECT_EQ(asked_chunks(), (std::vector<std::uint64_t>{0, 1}));
  // Empties only the test's record. No result was applied to the lane, so for it both requests are
  // still out.
  transfers->asked.clear();
  lane.transfer(timers->now());
  EXPECT_TRUE(transfers->asked.empty());  // both still in flight
}

TEST_F(HeadStartLaneTest, AReadyStartOnDiskLeavesTheLaneWithMediaStartReady) {
  BackgroundLane lane(parts());
  // Two separate ranges, one in chunk 0 and one in chunk 1; the other four of the six chunks are
  // not asked for.
  ready(cid(1), {{0, 100}, {kChunkSize + 5, kChunkSize + 50}});
  start(lane, part_job(cid(1), 6 * kChunkSize));
  lane.transfer(timers->now());
  ASSERT_EQ(asked_chunks(), (std::vector<std::uint64_t>{0, 1}));
  lane.complete(timers->now());
  EXPECT_EQ(lane.active().size(), 1u);  // its requests are still out
  answer_all(lane);
  lane.complete(timers->now());
  EXPECT_TRUE(lane.active().empty());
  // The payload is the id as a JSON string, hence the quotes.
  EXPECT_EQ(events_named("media-start-ready"), std::vector<std::string>{"\"" + cid(1) + "\""});
  // Leaving also clears the registry entry and the id in the lane's set, so neither goes on
  // claiming the download.
  EXPECT_FALSE(registry().head_start_contains(cid(1)));
  EXPECT_FALSE(state.downloads->lanes.lane_cids->contains(cid(1)));
  EXPECT_TRUE(transfers->completed.empty());  // the rest of the video is not fetched here
}

TEST_F(HeadStartLaneTest, AWithdrawnHeadStartLeavesWithoutAWordAndTheExpressLanesIsLeftAlone) {
  BackgroundLane lane(parts());
  ready(cid(1), {{0, 100}});
  ready(cid(2), {{0, 100}});
  start(lane, head_job(bare_job(cid(1), 4, 1)));
  start(lane, head_job(bare_job(cid(2), 4, 1)));
  ASSERT_EQ(lane.active().size(), 2u);
  (void)registry().head_start_take(cid(1));
  (void)registry().head_start_take(cid(2));
  // Both entries are gone from the registry; this mark is the only difference between the two
  // jobs, and it keeps id 2 in the lane.
  state.downloads->lanes.express_cids->insert(cid(2));
  lane.complete(timers->now());
  ASSERT_EQ(lane.active().size(), 1u);
  EXPECT_EQ(lane.active()[0].cid, cid(2));
  EXPECT_TRUE(events_named("media-start-ready").empty());
}

TEST_F(HeadStartLaneTest, ThePreparationIsAskedForOnceTheFilesBeginningIsOnDisk) {
  auto built = parts();
  int derived = 0;
  built.head_start_host = HeadStartHost{
      [&](const std::string&) {
        ++derived;
        return p2p::ready_future<std::optional<core::HlsLayout>>(std::nullopt);
      },
      [](const std::string&) { return std::optional<std::string>(); },
      [](const std::string&) { return std::optional<std::uint64_t>(); },
      [](const std::string&) { return false; }};
  BackgroundLane lane(std::move(built));
  ASSERT_TRUE(registry().head_start_request(cid(1)));
  // A bare job's bitmap is all zeros, so its beginning is missing.
  start(lane, head_job(bare_job(cid(1), 4, 1)));
  lane.complete(timers->now());
  EXPECT_TRUE(spawned.empty());  // chunk 0 not there yet
  auto with_start = head_job(bare_job(cid(2), 4, 1));
  // Marks only chunk 0 as present, which is enough to ask for the preparation.
  with_start.chunk_bitmap[0] = 1;
  ASSERT_TRUE(registry().head_start_request(cid(2)));
  start(lane, std::move(with_start));
  lane.complete(timers->now());
  // One task for two active jobs: only id 2 has its beginning.
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(registry().head_start_get(cid(2))->preparing);
  (void)registry().head_start_finish(cid(2), head_start::Pending{});  // nothing came of it yet
  // `Pending` ends the running preparation but keeps the entry, so the flag is not what holds back
  // a second task below.
  ASSERT_FALSE(registry().head_start_get(cid(2))->preparing);
  lane.complete(timers->now());
  EXPECT_EQ(spawned.size(), 1u);  // again only after more bytes came
  // Neither start became ready or was withdrawn, so both jobs stay.
  EXPECT_EQ(lane.active().size(), 2u);
}

TEST_F(HeadStartLaneTest, AHeadStartThatCannotBeFetchedInChunksOrWasWithdrawnIsNotActivated) {
  auto built = parts();
  built.head_start_host = HeadStartHost{};
  BackgroundLane lane(std::move(built));
  ASSERT_TRUE(registry().head_start_request(cid(1)));
  // The entry is registered, yet this error does not make the lane fall back to fetching the whole
  // object.
  lane.settle_init(only(InitOutcome{MediaGesture{own, cid(1)}, tl::unexpected(Error{"UnsupportedProtocol"})}), 1s,
                   timers->now());
  EXPECT_TRUE(transfers->fetched_whole.empty());
  start(lane, head_job(bare_job(cid(2), 4, 1)));  // never registered
  EXPECT_TRUE(lane.active().empty());
  // Turning the job away does not record the id as tried.
  EXPECT_FALSE(lane.book().tried.contains(cid(2)));
}

}  // namespace
}  // namespace corvetail::app::downloads
