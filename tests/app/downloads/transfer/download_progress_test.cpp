// The progress event follows what the part writer has put on disk, and the background lane's
// letting go of a job announces a video's start when its start ranges are written.
#include "app/downloads/transfer/download_progress.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using testing::within_ten_seconds;

// A job over a real ".part" takes chunks through its part writer, and the progress call is
// compared with what that writer has finished. Two views of the chunks meet here: chunk_bitmap
// marks those handed in, while the writer's state says which are on disk, and only the latter may
// be reported. The writer works on its own thread, so a test waits on written_generation before it
// expects progress. Retirement consumes the job and is checked through the lane sets, the ready
// callback and the side record.
const std::string kProgressCid = std::string(64, 'f');
// Five chunks, the last of only 1000 bytes.
constexpr std::uint64_t kTotal = 4 * kChunkSize + 1000;

class ProgressTest : public testing::TransferFixture {
 protected:
  ProgressTest() { job = testing::job_over_part_file(writers, folder.path(), kProgressCid, {}, kTotal, false); }
  // The bit is set before the bytes are queued, so the job counts the chunk as taken while the
  // disk may not have it yet. The payload is a full chunk, which fits indexes 0 to 3 but not the
  // short last one.
  void hand_over(std::uint64_t index) {
    job.chunk_bitmap[index] = 1;
    ASSERT_EQ(part_writer_enqueue_chunk(job.writer, index, Bytes(kChunkSize, 1)), EnqueueOutcome::Queued);
  }
  std::uint64_t emit() { return emit_media_progress(job, kChunkSize, emitter, timers->now()); }

  testing::TestPartWriters part_writers;
  std::shared_ptr<PartWriterRegistry>& writers = part_writers.registry;
  std::vector<nlohmann::json> events;
  EmitEvent emitter = [this](std::string_view name, const std::string& payload) {
    EXPECT_EQ(name, "media-progress");
    events.push_back(nlohmann::json::parse(payload));
  };
  // Declared last so that it is destroyed first: its writer can then end before part_writers waits
  // for the registry to empty.
  DownloadJob job;
};

// Chunks handed in while the disk is busy report nothing; once written, one event names both.
TEST_F(ProgressTest, OneEventOncePendingChunksAreOnDisk) {
  {
    // Holding the file mutex keeps the writer from putting either chunk on disk, so both calls
    // inside this block must find nothing to report.
    std::lock_guard busy_disk(job.writer.writer().file_mutex);
    hand_over(0);
    hand_over(3);
    EXPECT_EQ(emit(), 0u);
    EXPECT_EQ(emit(), 0u);
  }
  ASSERT_TRUE(within_ten_seconds([&] { return job.writer.writer().state.written_generation == 2; }));
  EXPECT_EQ(emit(), 2u);
  ASSERT_EQ(events.size(), 1u);
  // Chunks 0 and 3 of five give the bits 1001 0, padded to 1001 0000, which is "90".
  EXPECT_EQ(events[0]["bitmap_hex"], "90");
  EXPECT_EQ(events[0]["bytes_received"], 2 * kChunkSize);
  EXPECT_EQ(events[0]["source"], "p2p");
  EXPECT_EQ(events[0]["chunk_size"], kChunkSize);
  EXPECT_EQ(job.first_missing, 1u);
  EXPECT_TRUE(job.progress_seen);
  EXPECT_EQ(emit(), 0u);
}

TEST_F(ProgressTest, AHeadOnlyJobMovesOnWithoutEvents) {
  job.head_only_requested = true;
  hand_over(1);
  ASSERT_TRUE(within_ten_seconds([&] { return job.writer.writer().state.written_generation == 1; }));
  // The chunk is counted and bytes_received grows as usual; only the event is withheld.
  EXPECT_EQ(emit(), 1u);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(job.bytes_received, kChunkSize);
}

TEST(DownloadProgress, SourceKindAndFirstMissingChunk) {
  EXPECT_EQ(source_kind(0, 0), "p2p");
  EXPECT_EQ(source_kind(0, 10), "p2p");
  EXPECT_EQ(source_kind(10, 0), "lethe");
  EXPECT_EQ(source_kind(10, 10), "mix");
  // The search starts at the given index and ignores earlier gaps: {0, 1, 1, 0} from 1 gives 3. A
  // result of 0 also stands for "none found", as with a full bitmap or a start past the end.
  EXPECT_EQ(first_chunk_missing({1, 1, 0, 1}, 0), 2u);
  EXPECT_EQ(first_chunk_missing({1, 1, 1, 1}, 0), 0u);
  EXPECT_EQ(first_chunk_missing({0, 1, 1, 0}, 1), 3u);
  EXPECT_EQ(first_chunk_missing({0, 0}, 5), 0u);
}

TEST_F(ProgressTest, RetiringAJobAnnouncesItsStartOnlyWhenReady) {
  p2p::testing::LogCapture log;
  std::vector<std::string> ready;
  const auto on_ready = [&](const std::string& cid) { ready.push_back(cid); };
  state.downloads->lanes.lane_cids->insert(kProgressCid);
  ASSERT_TRUE(state.downloads->head_starts->head_start_request(kProgressCid));
  // Copied now because the job is moved away in the next call.
  const auto part = job.part_path;
  retire_background_job(std::move(job), state, false, kChunkSize, on_ready);
  EXPECT_FALSE(state.downloads->head_starts->head_start_contains(kProgressCid));
  EXPECT_FALSE(state.downloads->lanes.lane_cids->contains(kProgressCid));
  EXPECT_TRUE(ready.empty());
  EXPECT_TRUE(std::filesystem::exists(part));

  // The first job's writer has to be gone, or opening the same ".part" again would join it instead
  // of starting a new one.
  ASSERT_TRUE(within_ten_seconds([&] { return !part_writer_registered(*writers, part); }));
  auto again = testing::job_over_part_file(writers, folder.path(), kProgressCid, {}, kTotal, false);
  again.start_ranges = ByteRanges{{0, 1000}};
  const auto meta = again.meta_path;
  // Neither job has written any chunk, so it is the flag passed here that makes the difference
  // between this announcement and the silence above.
  retire_background_job(std::move(again), state, true, kChunkSize, on_ready);
  EXPECT_EQ(ready, std::vector<std::string>{kProgressCid});
  EXPECT_EQ(log.lines_with("[ARRANQUE] ffffffffffffffff listo desde el completo en 0 ms (0 trozos, 0.0 MB)").size(), 1u);
  // Without a head-start entry the job's own ranges reach the side record.
  EXPECT_TRUE(within_ten_seconds([&] {
    // The writer's side record is read repeatedly because it reaches the disk some time after the
    // call returns.
    return testing::run_shell("cat " + testing::quoted(meta)).output.find(R"("start_ranges":[[0,1000]])") !=
           std::string::npos;
  }));
}

}  // namespace
}  // namespace corvetail::app::downloads
