// One writer per ".part" path: joining a running one, replacing a finished one, refusing while
// it verifies or purges; what a handle may hand in, claim and purge, and a purge that waits for
// the files to go; and the worker's end only after the last handle, with every queued chunk
// written.
#include "app/downloads/part_writer/part_writer_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/downloads/partial/partial_meta.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using testing::within_ten_seconds;
using Flags = std::vector<std::uint8_t>;

// Drives a writer and its worker thread through the handle functions and the registry's lookups by
// path. Holding the writer's file_mutex stops the worker at the disk, so a test can look at a
// queue or purge that has not finished. What the worker publishes arrives on its own thread, so
// the tests poll for it under a ten-second limit before comparing anything. The phase reached by a
// claim, a close or a purge decides how later calls are answered.
constexpr std::uint64_t kChunk = 4096;

class PartWriterRegistryTest : public testing::PartWriterTest {};

TEST_F(PartWriterRegistryTest, ASecondOpenJoinsTheRunningWriterAndTakesOnlyItsUpdate) {
  auto first = open("cid", 3 * kChunk, kChunk);
  // This request differs from the running writer in its flags, its type and its ranges, so each
  // expectation below shows whether a value came from the writer or from the newcomer. Only the
  // ranges, carried in the update, may get through.
  auto second_request = request("cid", 3 * kChunk, kChunk, Flags{1, 1, 1});
  second_request.part_path = folder.path().string() + "//cid.part";  // the same path, written otherwise
  second_request.mime_type = "image/png";
  second_request.update.start_ranges = ByteRanges{{0, 100}};
  auto second = open_part_writer(registry, std::move(second_request));
  ASSERT_TRUE(second);

  EXPECT_EQ(second->meta.mime_type, "video/mp4");
  EXPECT_EQ(second->meta.written, (Flags{0, 0, 0}));
  EXPECT_EQ(second->meta.start_ranges, (ByteRanges{{0, 100}}));
  EXPECT_EQ(&second->handle.writer(), &first.handle.writer());
  // Joining must count the second handle as well, since the worker may end only after the last one
  // goes.
  EXPECT_EQ(inspect(first.handle, [](auto& state) { return state.handles; }), 2u);
}

// Three bytes at a size of one make three chunks, hence three flags. The metadata carries the
// corrected size, not the zero that was asked for.
TEST_F(PartWriterRegistryTest, AChunkSizeOfZeroIsTakenAsOne) {
  auto opened = open("cid", 3, 0);
  EXPECT_EQ(opened.meta.chunk_size, 1u);
  EXPECT_EQ(opened.meta.written.size(), 3u);
}

TEST_F(PartWriterRegistryTest, OpenReplacesAFinishedWriterAndRefusesOneThatVerifiesOrPurges) {
  {  // Closed, with a handle still held: replaced.
    auto old = open("closed", kChunk, kChunk);
    ASSERT_TRUE(part_writer_claim_completion(old.handle));
    part_writer_close(old.handle);
    auto fresh = open_part_writer(registry, request("closed", kChunk, kChunk));
    ASSERT_TRUE(fresh);
    // Both handles are still held here, so the two writers exist side by side and different
    // addresses do mean different writers.
    EXPECT_NE(&fresh->handle.writer(), &old.handle.writer());
  }
  {  // Purged, waiting for its last handle: replaced.
    auto old = open("purged", kChunk, kChunk);
    ASSERT_EQ(part_writer_begin_purge(*registry, part_path("purged")), PurgeOutcome::PurgeStarted);
    // The purge runs on the worker, and until it is done an open is refused, as the last block
    // shows. Without this wait the replacement would depend on timing.
    ASSERT_TRUE(within_ten_seconds([&] { return inspect(old.handle, [](auto& state) { return state.purge_done; }); }));
    EXPECT_TRUE(open_part_writer(registry, request("purged", kChunk, kChunk)));
  }
  {  // Verifying, claimed or finished: refused.
    auto old = open("verifying", kChunk, kChunk);
    ASSERT_TRUE(part_writer_claim_completion(old.handle));
    auto refused = open_part_writer(registry, request("verifying", kChunk, kChunk));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "completa y verificándose");
  }
  {  // Still purging (the worker waits for the file): refused.
    auto old = open("purging", kChunk, kChunk);
    // Taken before the purge starts, or the worker could finish first and the open would succeed.
    // Being declared after the handle, the lock is also released before the handle goes.
    std::unique_lock hold_file(old.handle.writer().file_mutex);
    ASSERT_EQ(part_writer_begin_purge(*registry, part_path("purging")), PurgeOutcome::PurgeStarted);
    auto refused = open_part_writer(registry, request("purging", kChunk, kChunk));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "su .part se está purgando");
  }
}

TEST_F(PartWriterRegistryTest, UpdatesChangeRangesAndOnlyEverClearHeadOnly) {
  auto request_with_head = request("cid", kChunk, kChunk);
  // The writer starts head-only with the range 0 to 10, the state against which each later update
  // is compared.
  request_with_head.update = PartWriterUpdate{ByteRanges{{0, 10}}, true};
  auto opened = open_part_writer(registry, std::move(request_with_head));
  ASSERT_TRUE(opened);
  const auto& handle = opened->handle;
  auto dirty = [&] { return inspect(handle, [](auto& state) { return state.dirty; }); };

  part_writer_submit(handle, PartWriterUpdate{ByteRanges{{0, 10}}, true});
  EXPECT_FALSE(dirty()) << "equal ranges and a set head-only flag change nothing";
  // No ranges are given here, so the update is about the flag alone: true may fall to false, which
  // is the one direction allowed.
  part_writer_submit(handle, PartWriterUpdate{std::nullopt, false});
  EXPECT_FALSE(inspect(handle, [](auto& state) { return state.head_only; }));
  // One update with an accepted half and an ignored half: the range grows to 20 while the flag
  // stays cleared, although true is sent again.
  part_writer_submit(handle, PartWriterUpdate{ByteRanges{{0, 20}}, true});
  auto status = part_writer_status(*registry, part_path("cid"));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->head_only) << "an update never sets head-only again";
  EXPECT_EQ(status->start_ranges, (ByteRanges{{0, 20}}));
}

TEST_F(PartWriterRegistryTest, EnqueueAnswersByIndexAndPhase) {
  // The request itself marks chunk 0 as written, so it counts as held though no test code enqueues
  // it.
  auto opened = open("cid", 3 * kChunk, kChunk, Flags{1, 0, 0});
  const auto& handle = opened.handle;
  std::unique_lock hold_file(handle.writer().file_mutex);  // chunk 1 stays queued
  EXPECT_EQ(part_writer_enqueue_chunk(handle, 1, Bytes(kChunk, 1)), EnqueueOutcome::Queued);
  struct Case {
    std::uint64_t index;
    const char* why;
  };
  for (const auto& c : {Case{3, "past the last chunk"}, Case{0, "already written"}, Case{1, "already queued"}}) {
    EXPECT_EQ(part_writer_enqueue_chunk(handle, c.index, Bytes(kChunk, 2)), EnqueueOutcome::Ignored) << c.why;
  }
  // Covered means written or waiting: chunk 0 is on disk, chunk 1 is still queued behind the held
  // lock, and chunk 2 is neither.
  EXPECT_EQ(part_writer_covered(*registry, part_path("cid")), (Flags{1, 1, 0}));
  hold_file.unlock();

  auto purged = open("purged", kChunk, kChunk);
  part_writer_begin_purge(*registry, part_path("purged"));
  // The answer changes as soon as the purge begins, so there is no need to wait for the files to
  // go.
  EXPECT_EQ(part_writer_enqueue_chunk(purged.handle, 0, Bytes(kChunk, 1)), EnqueueOutcome::Purging);
  ASSERT_TRUE(part_writer_claim_completion(handle));
  // Chunk 2 is in range and was never handed in, so Closed can come only from the claim and not
  // from the checks on the index.
  EXPECT_EQ(part_writer_enqueue_chunk(handle, 2, Bytes(kChunk, 1)), EnqueueOutcome::Closed);
  EXPECT_FALSE(part_writer_claim_completion(handle)) << "only the first claim wins";
}

TEST_F(PartWriterRegistryTest, ABacklogIsLoggedOncePerEpisode) {
  p2p::testing::LogCapture log;
  auto opened = open("cid", 12 * kChunk, kChunk);
  const auto& handle = opened.handle;
  auto full_lines = [&] { return log.lines_with("cola del disco llena").size(); };
  auto free_lines = [&] { return log.lines_with("cola del disco libre").size(); };
  {
    std::unique_lock hold_file(handle.writer().file_mutex);
    // With the worker held, chunks 0 to 2 stay below the limit, chunk 3 makes four and logs the
    // line, and chunk 4 adds no second one. Four chunks of 4,096 bytes are 16,384 bytes, which the
    // line rounds to 0.0 MB.
    for (std::uint64_t i = 0; i < 3; ++i) part_writer_enqueue_chunk(handle, i, Bytes(kChunk, 1));
    EXPECT_EQ(full_lines(), 0u);
    part_writer_enqueue_chunk(handle, 3, Bytes(kChunk, 1));
    part_writer_enqueue_chunk(handle, 4, Bytes(kChunk, 1));
    ASSERT_EQ(full_lines(), 1u);
    EXPECT_EQ(log.lines_with("cola del disco llena")[0],
              "info [ESCRITOR] cid cola del disco llena: 4 trozos (0.0 MB) — la descarga espera turno");
  }
  // The episode ends with the "libre" line. Chunks added before it would belong to the same
  // backlog and log nothing new.
  ASSERT_TRUE(within_ten_seconds([&] { return free_lines() == 1; }));
  std::unique_lock hold_file(handle.writer().file_mutex);
  // Chunks 5 to 8 are four, enough to reach the limit by themselves whether or not some of the
  // first five are still queued. Together the two episodes write nine chunks, the number of
  // progress lines awaited at the end.
  for (std::uint64_t i = 5; i < 9; ++i) part_writer_enqueue_chunk(handle, i, Bytes(kChunk, 1));
  EXPECT_EQ(full_lines(), 2u) << "a new episode logs again";
  hold_file.unlock();
  // The worker logs as it writes what is left; the capture must not go while it does.
  EXPECT_TRUE(within_ten_seconds([&] { return free_lines() == 2 && log.lines_with("[MEDIA-PROGRESS] cid").size() == 9; }));
}

TEST_F(PartWriterRegistryTest, SyncProgressFollowsTheCountersOnly) {
  auto opened = open("cid", 3 * kChunk, kChunk);
  auto& handle = opened.handle;
  // The caller's flags disagree with the writer on purpose: they claim chunk 2, which the writer
  // never wrote. A sync that copied the writer's flags at once would clear it.
  Flags received{0, 0, 1};
  Flags requested{1, 0, 1};
  EXPECT_EQ(part_writer_sync_progress(handle, received, requested), 0u);
  EXPECT_EQ(requested, (Flags{1, 0, 1})) << "no counter moved: nothing touched, even where the writer disagrees";

  part_writer_enqueue_chunk(handle, 1, Bytes(kChunk, 1));
  ASSERT_TRUE(within_ten_seconds([&] { return inspect(handle, [](auto& state) { return state.written_generation == 1; }); }));
  // The result counts the chunks newly seen as written, here chunk 1. Its two flags are set, while
  // chunk 0 stays requested but not received and chunk 2 keeps the caller's claim.
  EXPECT_EQ(part_writer_sync_progress(handle, received, requested), 1u);
  EXPECT_EQ(received, (Flags{0, 1, 1}));
  EXPECT_EQ(requested, (Flags{1, 1, 1}));
}

TEST_F(PartWriterRegistryTest, AFailedWriteIsAskedForAgain) {
  p2p::testing::LogCapture log;
  auto without_file = request("cid", 2 * kChunk, kChunk);
  // A default PartFile has no open file behind it, so the write fails at once without needing a
  // faulty disk.
  without_file.file = PartFile();
  auto opened = open_part_writer(registry, std::move(without_file));
  ASSERT_TRUE(opened);
  auto& handle = opened->handle;
  Flags received{0, 0};
  Flags requested{1, 1};
  part_writer_enqueue_chunk(handle, 0, Bytes(kChunk, 1));
  ASSERT_TRUE(within_ten_seconds([&] { return inspect(handle, [](auto& state) { return state.failed_generation == 1; }); }));
  EXPECT_EQ(part_writer_sync_progress(handle, received, requested), 0u);
  // Both flags are cleared, also that of chunk 1, which was requested but never handed in. A
  // failure therefore gives back each request not yet received, not just the chunk that failed.
  EXPECT_EQ(requested, (Flags{0, 0}));
  // The worker logs after it has published the failure, so the line may follow a moment later.
  const auto warned = [&] {
    return log.lines_with("[ESCRITOR] cid trozo 0: no se pudo escribir en el .part (sin handle de escritura) — se "
                          "volverá a pedir")
        .size();
  };
  EXPECT_TRUE(within_ten_seconds([&] { return warned() > 0; }));
  EXPECT_EQ(warned(), 1u);
}

TEST_F(PartWriterRegistryTest, PurgeAnswersByPhase) {
  EXPECT_EQ(part_writer_begin_purge(*registry, part_path("none")), PurgeOutcome::NoWriter);
  auto verifying = open("verifying", kChunk, kChunk);
  part_writer_claim_completion(verifying.handle);
  EXPECT_EQ(part_writer_begin_purge(*registry, part_path("verifying")), PurgeOutcome::BeingVerified);
  part_writer_close(verifying.handle);
  EXPECT_EQ(part_writer_begin_purge(*registry, part_path("verifying")), PurgeOutcome::NoWriter);
  auto running = open("running", kChunk, kChunk);
  EXPECT_EQ(part_writer_begin_purge(*registry, part_path("running")), PurgeOutcome::PurgeStarted);
  // Asking twice gives the same answer, so a caller need not know whether someone else began the
  // purge.
  EXPECT_EQ(part_writer_begin_purge(*registry, part_path("running")), PurgeOutcome::PurgeStarted);
  // From the start of the purge the path counts as neither live nor worth a snapshot, even though
  // the test still holds a handle.
  EXPECT_FALSE(part_writer_is_live(*registry, part_path("running")));
  EXPECT_FALSE(part_writer_snapshot(*registry, part_path("running")));
}

// The media commands' purge of a download a lane still runs: the files are gone when it returns,
// the clock never moved, though the lane still holds its handle.
TEST_F(PartWriterRegistryTest, AWaitedPurgeReturnsWithTheFilesGoneWhileAHandleIsHeld) {
  EXPECT_EQ(part_writer_purge(*registry, part_path("none")), PurgeOutcome::NoWriter);
  auto verifying = open("verifying", kChunk, kChunk);
  part_writer_claim_completion(verifying.handle);
  EXPECT_EQ(part_writer_purge(*registry, part_path("verifying")), PurgeOutcome::BeingVerified);
  EXPECT_TRUE(std::filesystem::exists(part_path("verifying")));
  part_writer_close(verifying.handle);

  auto running = open("running", 2 * kChunk, kChunk);
  // Written by hand so that there is a side record to remove, though no chunk was ever handed in.
  std::ofstream(meta_path("running")) << "{}";
  EXPECT_EQ(part_writer_purge(*registry, part_path("running")), PurgeOutcome::PurgeStarted);
  EXPECT_FALSE(std::filesystem::exists(part_path("running")));
  EXPECT_FALSE(std::filesystem::exists(meta_path("running")));
  EXPECT_EQ(part_writer_enqueue_chunk(running.handle, 0, Bytes(kChunk, 1)), EnqueueOutcome::Purging);
  EXPECT_EQ(part_writer_purge(*registry, part_path("running")), PurgeOutcome::PurgeStarted) << "purged already";
}

// A disk that hangs (here: the file held while the worker would close it) keeps the purge from
// ending; the wait gives up 2 s later on the writer's clock, the files still there.
TEST_F(PartWriterRegistryTest, AWaitedPurgeGivesUpAfter2s) {
  auto opened = open("cid", kChunk, kChunk);
  std::atomic<bool> returned = false;
  std::thread purging;
  {
    std::unique_lock hold_file(opened.handle.writer().file_mutex);
    purging = std::thread([&] {
      // The outcome is PurgeStarted even when the wait gives up, so it does not prove that the
      // files are gone.
      EXPECT_EQ(part_writer_purge(*registry, part_path("cid")), PurgeOutcome::PurgeStarted);
      returned = true;
    });
    // No longer live means that the other thread has begun its purge. Time added before that would
    // not count towards its wait.
    ASSERT_TRUE(within_ten_seconds([&] { return !part_writer_is_live(*registry, part_path("cid")); }));
    clock->advance(kPurgeWaitMax - std::chrono::milliseconds(1));
    EXPECT_FALSE(returned) << "before the 2 s";
    // This last millisecond completes the limit exactly, so the wait must end when the limit is
    // reached and not only after it.
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(within_ten_seconds([&] { return returned.load(); }));
    EXPECT_TRUE(std::filesystem::exists(part_path("cid")));
  }
  purging.join();
  EXPECT_TRUE(within_ten_seconds([&] { return !std::filesystem::exists(part_path("cid")); })) << "the worker ends it";
}

TEST_F(PartWriterRegistryTest, TheLastHandleGoesAfterQueuedChunksAreWritten) {
  {
    auto opened = open("cid", 6 * kChunk, kChunk);
    // Locals go in reverse order: the lock is released first and the handle right after, with
    // chunks likely still queued. The worker has to drain them before it ends.
    std::unique_lock hold_file(opened.handle.writer().file_mutex);
    for (std::uint64_t i = 0; i < 6; ++i) part_writer_enqueue_chunk(opened.handle, i, Bytes(kChunk, 7));
  }
  ASSERT_TRUE(ended("cid"));
  auto saved = read_partial_meta(saved_meta("cid"));
  ASSERT_TRUE(saved) << saved_meta("cid");
  // Six chunks fill the bits from the top, 11111100, which is fc; the two low bits are padding.
  EXPECT_EQ(saved->bitmap_hex, "fc");
  EXPECT_EQ(saved->bytes_received, 6 * kChunk);
  EXPECT_EQ(part_writer_begin_purge(*registry, part_path("cid")), PurgeOutcome::NoWriter);
}

}  // namespace
}  // namespace corvetail::app::downloads
