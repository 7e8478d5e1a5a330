// The part writer against real files, checked from outside with dd, cmp and stat: chunks in any
// order land at their offsets and the file keeps its holes; every chunk the side record names
// is on disk, even after the process was killed mid-way; saves are paced on the writer's clock;
// a purge while writing leaves nothing behind; a completion claimed while chunks still wait for
// the disk hands over a file that holds them all.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>

#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
using testing::within_ten_seconds;
using testing::quoted;
using testing::run_shell;

constexpr std::uint64_t kKillAfterChunks = 6;

class PartWriterDiskTest : public testing::PartWriterTest {
 protected:
  /// An object of `total` bytes, also written to a file for the outside checks.
  const Bytes& make_source(std::uint64_t total) {
    source = testing::pseudo_random_bytes(total, 11);
    std::ofstream(folder / "source", std::ios::binary)
        .write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
    return source;
  }
  Bytes chunk_of(std::uint64_t index) const {
    const auto start = index * kChunkSize;
    const auto end = std::min<std::uint64_t>(start + kChunkSize, source.size());
    return Bytes(source.begin() + static_cast<std::ptrdiff_t>(start), source.begin() + static_cast<std::ptrdiff_t>(end));
  }
  /// dd cuts chunk `index` out of the source and out of the ".part"; cmp compares them.
  bool chunk_matches_source(const std::string& cid, std::uint64_t index) {
    const auto slice = folder / "slice";
    const auto cut = [&](const fs::path& file) {
      return "dd if=" + quoted(file) + " bs=" + std::to_string(kChunkSize) + " skip=" + std::to_string(index) +
             " count=1 status=none";
    };
    return run_shell(cut(folder / "source") + " > " + quoted(slice) + " && " + cut(part_path(cid)) + " | cmp -s - " +
                     quoted(slice))
        .ok;
  }
  std::vector<std::uint8_t> saved_flags(const std::string& cid) {
    auto meta = read_partial_meta(saved_meta(cid));
    if (!meta) return {};
    return partial_meta_chunks(*meta, meta_path(cid));
  }
  void enqueue_in_random_order(const PartWriterHandle& handle, std::vector<std::uint64_t> indexes) {
    std::shuffle(indexes.begin(), indexes.end(), std::mt19937(5));
    for (auto index : indexes) ASSERT_EQ(part_writer_enqueue_chunk(handle, index, chunk_of(index)), EnqueueOutcome::Queued);
  }

  /// The child writes every chunk in random order, saving the side record after each one, and
  /// reports on `report` how many are written each time that count moves; it runs until killed.
  [[noreturn]] void write_until_killed(const std::string& cid, int report) {
    auto child_clock = std::make_shared<testing::ManualWriterClock>();
    auto opened = open_part_writer(std::make_shared<PartWriterRegistry>(child_clock),
                                   request(cid, source.size(), kChunkSize));
    if (!opened) ::_exit(2);
    std::vector<std::uint64_t> all(chunk_count(source.size(), kChunkSize));
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), std::mt19937(3));
    for (auto index : all) part_writer_enqueue_chunk(opened->handle, index, chunk_of(index));
    std::uint64_t seen = 0;
    for (;;) {
      const auto generation = inspect(opened->handle, [](auto& state) { return state.written_generation; });
      if (generation != seen) {
        seen = generation;
        // Saves go on until the kill is near; then the kill lands among chunk writes.
        if (generation < kKillAfterChunks) child_clock->advance(std::chrono::milliseconds(500));
        const auto count = static_cast<std::uint8_t>(std::min<std::uint64_t>(generation, 255));
        if (::write(report, &count, 1) != 1) ::_exit(3);
      }
      std::this_thread::yield();
    }
  }

  Bytes source;
};

TEST_F(PartWriterDiskTest, ChunksInAnyOrderLandAtTheirOffsetsAndHolesStay) {
  const std::uint64_t total = 9 * kChunkSize + 1000;  // ten chunks, the last one 1,000 bytes
  make_source(total);
  const std::vector<std::uint64_t> written = {9, 0, 5, 3, 2};
  {
    auto opened = open("cid", total, kChunkSize);
    enqueue_in_random_order(opened.handle, written);
  }
  ASSERT_TRUE(ended("cid"));

  auto meta = read_partial_meta(saved_meta("cid"));
  ASSERT_TRUE(meta) << saved_meta("cid");
  EXPECT_EQ(meta->bitmap_hex, "b440");
  EXPECT_EQ(meta->bytes_received, 4 * kChunkSize + 1000) << "the short last chunk counts its own length";
  for (auto index : written) EXPECT_TRUE(chunk_matches_source("cid", index)) << "chunk " << index;
  const auto [length, blocks] = testing::stat_length_and_blocks(part_path("cid"));
  EXPECT_EQ(length, total) << "the writer never changes the file's length";
  EXPECT_GE(blocks * 512, meta->bytes_received);
  EXPECT_LE(blocks * 512, meta->bytes_received + 1'048'576) << "the chunks never written must stay holes";
}

TEST_F(PartWriterDiskTest, ProgressLinesUseWholePercentages) {
  p2p::testing::LogCapture log;
  {
    auto opened = open("bafkreiprogressline", 3, 1);
    part_writer_enqueue_chunk(opened.handle, 0, Bytes{1});
  }
  ASSERT_TRUE(ended("bafkreiprogressline"));
  EXPECT_EQ(log.lines_with("[MEDIA-PROGRESS]"), std::vector<std::string>{"info [MEDIA-PROGRESS] bafkreiprogressl 1/3 (33%)"});
}

TEST_F(PartWriterDiskTest, SavesArePacedWhileHandlesExistAndPromptAfterARelease) {
  make_source(3 * kChunkSize);
  auto opened = open("cid", source.size(), kChunkSize);
  const auto& handle = opened.handle;
  auto written_count = [&](std::uint64_t n) {
    return within_ten_seconds([&] { return inspect(handle, [](auto& state) { return state.written_generation; }) == n; });
  };
  EXPECT_FALSE(fs::exists(meta_path("cid"))) << "nothing changed since open: nothing saved";

  part_writer_enqueue_chunk(handle, 0, chunk_of(0));
  ASSERT_TRUE(within_ten_seconds([&] { return saved_flags("cid") == std::vector<std::uint8_t>{1, 0, 0}; }))
      << "the first change is saved at once";
  part_writer_enqueue_chunk(handle, 1, chunk_of(1));
  ASSERT_TRUE(written_count(2));
  EXPECT_EQ(saved_flags("cid"), (std::vector<std::uint8_t>{1, 0, 0})) << "within 0.5 s of the last save";
  clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(within_ten_seconds([&] { return saved_flags("cid") == std::vector<std::uint8_t>{1, 1, 0}; }));

  auto second = part_writer_snapshot(*registry, part_path("cid"));
  ASSERT_TRUE(second);
  part_writer_enqueue_chunk(handle, 2, chunk_of(2));
  ASSERT_TRUE(written_count(3));
  second.reset();  // a released handle saves without waiting for the clock
  EXPECT_TRUE(within_ten_seconds([&] { return saved_flags("cid") == std::vector<std::uint8_t>{1, 1, 1}; }));
}

TEST_F(PartWriterDiskTest, APurgeWhileWritingLeavesNothing) {
  make_source(16 * kChunkSize);
  {
    auto opened = open("cid", source.size(), kChunkSize);
    std::vector<std::uint64_t> all(16);
    std::iota(all.begin(), all.end(), 0);
    enqueue_in_random_order(opened.handle, all);
    ASSERT_TRUE(within_ten_seconds([&] { return fs::exists(meta_path("cid")); }));
    EXPECT_EQ(part_writer_begin_purge(*registry, part_path("cid")), PurgeOutcome::PurgeStarted);
    EXPECT_EQ(part_writer_enqueue_chunk(opened.handle, 0, chunk_of(0)), EnqueueOutcome::Purging);
  }
  ASSERT_TRUE(ended("cid"));
  EXPECT_FALSE(fs::exists(part_path("cid")));
  EXPECT_FALSE(fs::exists(meta_path("cid")));

  auto gone = open("gone", kChunkSize, kChunkSize);
  fs::remove(part_path("gone"));
  EXPECT_EQ(part_writer_begin_purge(*registry, part_path("gone")), PurgeOutcome::PurgeStarted);
  ASSERT_TRUE(within_ten_seconds([&] { return inspect(gone.handle, [](auto& state) { return state.purge_done; }); }))
      << "a purge with no file to delete still ends";
}

TEST_F(PartWriterDiskTest, FinishSavesAPendingChangeAndHandsOverTheFile) {
  make_source(2 * kChunkSize);
  auto opened = open("cid", source.size(), kChunkSize);
  part_writer_enqueue_chunk(opened.handle, 0, chunk_of(0));
  ASSERT_TRUE(within_ten_seconds([&] { return saved_flags("cid") == std::vector<std::uint8_t>{1, 0}; }));
  // Saved just now on the writer's clock: the worker holds this change back for 0.5 s.
  part_writer_submit(opened.handle, PartWriterUpdate{ByteRanges{{0, 5}}, false});

  auto finished = part_writer_finish(opened.handle);
  ASSERT_TRUE(finished.file && finished.file->is_open());
  auto meta = read_partial_meta(saved_meta("cid"));
  ASSERT_TRUE(meta) << saved_meta("cid");
  EXPECT_EQ(meta->start_ranges, (ByteRanges{{0, 5}})) << "finish saves the pending change on the caller's thread";
  EXPECT_EQ(part_writer_enqueue_chunk(opened.handle, 1, chunk_of(1)), EnqueueOutcome::Closed);
  EXPECT_TRUE(part_writer_is_live(*registry, part_path("cid"))) << "a verifying writer is still live";
  EXPECT_FALSE(part_writer_finish(opened.handle).file) << "the file is handed over once";
}

TEST_F(PartWriterDiskTest, AClaimedCompletionStillWritesTheChunksQueuedBeforeIt) {
  make_source(3 * kChunkSize + 77);
  auto opened = open("cid", source.size(), kChunkSize);
  {
    // The network outruns the disk: every chunk is handed in, and the download claims its
    // completion, before the writer has written any of them.
    std::unique_lock hold_file(opened.handle.writer().file_mutex);
    enqueue_in_random_order(opened.handle, {0, 1, 2, 3});
    ASSERT_TRUE(part_writer_claim_completion(opened.handle));
  }
  auto finished = part_writer_finish(opened.handle);
  ASSERT_TRUE(finished.file && finished.file->is_open());
  EXPECT_TRUE(run_shell("cmp " + quoted(folder / "source") + " " + quoted(part_path("cid"))).ok)
      << "the file handed over for the content check holds every chunk handed in";
  part_writer_close(opened.handle);
}

TEST_F(PartWriterDiskTest, KilledMidWayTheSavedChunksAreOnDiskAndTheDownloadResumes) {
  make_source(24 * kChunkSize + 77);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    write_until_killed("cid", report[1]);
  }
  ::close(report[1]);
  // Killed once enough chunks are written (or after 10 s of silence), while the rest are queued.
  for (std::uint8_t written = 0; written < kKillAfterChunks;) {
    pollfd readable{report[0], POLLIN, 0};
    if (::poll(&readable, 1, 10'000) != 1 || ::read(report[0], &written, 1) != 1) break;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(report[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer's process did not run until killed";

  // A kill between the truncation and the rewrite of a save leaves a record that does not parse;
  // the download then starts afresh, as its driver does with any unreadable record.
  const auto chunks = chunk_count(source.size(), kChunkSize);
  auto held = saved_flags("cid");
  if (held.empty()) held.assign(chunks, 0);
  ASSERT_EQ(held.size(), chunks);
  std::vector<std::uint64_t> missing;
  for (std::uint64_t i = 0; i < held.size(); ++i) {
    if (held[i]) {
      EXPECT_TRUE(chunk_matches_source("cid", i)) << "chunk " << i << " is marked held but differs from the source";
    } else {
      missing.push_back(i);
    }
  }

  {
    auto resumed = open("cid", source.size(), kChunkSize, held);
    enqueue_in_random_order(resumed.handle, missing);
  }
  ASSERT_TRUE(ended("cid"));
  EXPECT_TRUE(run_shell("cmp -s " + quoted(folder / "source") + " " + quoted(part_path("cid"))).ok)
      << "the resumed file differs from the source";
}

}  // namespace
}  // namespace corvetail::app::downloads
