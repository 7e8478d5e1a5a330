// The hash a part writer keeps of its ".part" while chunks land, on real files: it moves over
// the leading chunks on disk in whatever order they come, reads them back from the file, and
// the completion then reads only what lies past it (checked against sha256sum); a resumed
// download, a failed read-back or a purge leaves no hash, and the whole file is read.
#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/completion/part_digest.hpp"
#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
using testing::within_ten_seconds;
using testing::quoted;
using testing::run_shell;

constexpr std::uint64_t kTotal = 3 * kChunkSize + 1000;  // four chunks, the last one 1,000 bytes

class PartWriterHashTest : public testing::PartWriterTest {
 protected:
  void SetUp() override { source = testing::pseudo_random_bytes(kTotal, 21); }
  Bytes chunk_of(std::uint64_t index) const {
    const auto start = index * kChunkSize;
    const auto end = std::min<std::uint64_t>(start + kChunkSize, source.size());
    return Bytes(source.begin() + static_cast<std::ptrdiff_t>(start), source.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::optional<std::uint64_t> hashed(const PartWriterHandle& handle) {
    return inspect(handle, [](auto& state) { return state.hashed_chunks; });
  }
  bool hashed_reaches(const PartWriterHandle& handle, std::uint64_t chunks) {
    return within_ten_seconds([&] { return hashed(handle) == chunks; });
  }
  /// sha256sum of the file, computed outside our code.
  std::string sha256sum(const fs::path& file) {
    auto sum = run_shell("sha256sum " + quoted(file));
    EXPECT_TRUE(sum.ok) << "sha256sum could not read " << file;
    return sum.output.substr(0, 64);
  }

  Bytes source;
};

TEST_F(PartWriterHashTest, TheHashCoversTheLeadingChunksOnDiskAndTheCompletionReadsTheRest) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> order;
    std::uint64_t hashed_chunks;
  };
  const std::vector<Case> cases{
      {"in order", {0, 1, 2, 3}, 4},
      {"out of order: each gap is hashed over once it closes", {2, 3, 1, 0}, 4},
      {"a gap that never closes", {0, 2, 3}, 1},
      {"the first chunk never comes", {1, 2, 3}, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string cid = "cid" + std::to_string(&row - cases.data());
    auto opened = open(cid, kTotal, kChunkSize);
    for (auto index : row.order) {
      ASSERT_EQ(part_writer_enqueue_chunk(opened.handle, index, chunk_of(index)), EnqueueOutcome::Queued);
    }
    ASSERT_TRUE(within_ten_seconds([&] {
      return inspect(opened.handle, [](auto& state) { return state.written_generation; }) == row.order.size();
    }));
    ASSERT_TRUE(hashed_reaches(opened.handle, row.hashed_chunks)) << "hashed: " << hashed(opened.handle).value_or(99);

    auto finished = part_writer_finish(opened.handle);
    ASSERT_TRUE(finished.file && finished.hash_prefix);
    EXPECT_EQ(finished.hash_prefix->chunks, row.hashed_chunks);
    const auto prefix_bytes = std::min(row.hashed_chunks * kChunkSize, kTotal);
    EXPECT_EQ(finished.hash_prefix->bytes, prefix_bytes);
    EXPECT_FALSE(hashed(opened.handle)) << "the completion took the hash over";
    const auto digest = part_digest(part_path(cid), finished, cid);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->hex, sha256sum(part_path(cid)));
    EXPECT_EQ(digest->bytes_read, kTotal - prefix_bytes) << "only the file past the writer's hash is read";
    part_writer_close(opened.handle);
  }
}

TEST_F(PartWriterHashTest, AResumedDownloadIsHashedWholeAtCompletion) {
  {
    auto file = PartFile::open(part_path("cid"));
    ASSERT_TRUE(file && file->set_length(kTotal) && file->write_at(0, chunk_of(0)));
  }
  auto opened = open("cid", kTotal, kChunkSize, {1, 0, 0, 0});
  EXPECT_FALSE(hashed(opened.handle)) << "chunks held from before carry no hash";
  for (std::uint64_t index = 1; index < 4; ++index) part_writer_enqueue_chunk(opened.handle, index, chunk_of(index));

  auto finished = part_writer_finish(opened.handle);
  ASSERT_TRUE(finished.file);
  EXPECT_FALSE(finished.hash_prefix);
  const auto digest = part_digest(part_path("cid"), finished, "cid");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->hex, sha256sum(part_path("cid")));
  EXPECT_EQ(digest->bytes_read, kTotal);
  part_writer_close(opened.handle);
}

// The writer never changes the file's length; someone else did, so a chunk cannot be read back
// whole. The hash is dropped, and the completion reads the file as it now stands.
TEST_F(PartWriterHashTest, AChunkThatCannotBeReadBackDropsTheHash) {
  p2p::testing::LogCapture log;
  auto opened = open("cid", kTotal, kChunkSize);
  part_writer_enqueue_chunk(opened.handle, 0, chunk_of(0));
  part_writer_enqueue_chunk(opened.handle, 2, chunk_of(2));
  ASSERT_TRUE(hashed_reaches(opened.handle, 1));
  ASSERT_TRUE(within_ten_seconds([&] { return inspect(opened.handle, [](auto& state) { return state.written[2] != 0; }); }));
  fs::resize_file(part_path("cid"), 2 * kChunkSize + 10);  // chunk 2 is cut short on disk
  part_writer_enqueue_chunk(opened.handle, 1, chunk_of(1));
  ASSERT_TRUE(within_ten_seconds([&] { return !hashed(opened.handle); }));
  EXPECT_EQ(log.lines_with("trozo 2: no se pudo releer para el hash").size(), 1u);

  auto finished = part_writer_finish(opened.handle);
  EXPECT_FALSE(finished.hash_prefix);
  const auto digest = part_digest(part_path("cid"), finished, "cid");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->hex, sha256sum(part_path("cid")));
  EXPECT_EQ(digest->bytes_read, fs::file_size(part_path("cid")));
  part_writer_close(opened.handle);
}

// The hash is of the open file: a file put at the path since, or one cut shorter than what the
// hash covers, is read whole.
TEST_F(PartWriterHashTest, TheCompletionReadsWholeAFileTheHashIsNotOf) {
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "another file at the path" : "the file cut short");
    const std::string cid = replaced ? "replaced" : "cut";
    auto opened = open(cid, kTotal, kChunkSize);
    for (std::uint64_t index = 0; index < 4; ++index) part_writer_enqueue_chunk(opened.handle, index, chunk_of(index));
    ASSERT_TRUE(hashed_reaches(opened.handle, 4));
    auto finished = part_writer_finish(opened.handle);
    if (replaced) {
      fs::copy_file(part_path(cid), folder / "copy");
      fs::rename(folder / "copy", part_path(cid));
    } else {
      fs::resize_file(part_path(cid), kTotal - 1);
    }
    const auto digest = part_digest(part_path(cid), finished, cid);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->bytes_read, fs::file_size(part_path(cid)));
    EXPECT_EQ(digest->hex, sha256sum(part_path(cid)));
    part_writer_close(opened.handle);
  }
}

TEST_F(PartWriterHashTest, APurgeDropsTheHash) {
  auto opened = open("cid", kTotal, kChunkSize);
  part_writer_enqueue_chunk(opened.handle, 0, chunk_of(0));
  ASSERT_TRUE(hashed_reaches(opened.handle, 1));
  ASSERT_EQ(part_writer_begin_purge(*registry, part_path("cid")), PurgeOutcome::PurgeStarted);
  ASSERT_TRUE(within_ten_seconds([&] { return inspect(opened.handle, [](auto& state) { return state.purge_done; }); }));
  std::lock_guard hash_lock(opened.handle.writer().hash_mutex);
  EXPECT_FALSE(opened.handle.writer().hash_prefix);
}

}  // namespace
}  // namespace corvetail::app::downloads
