// The media commands' stop of several downloads a lane runs, on a disk that hangs: each one's
// partial files wait for its writer, and all of them wait for one deadline, 2 s on the writers'
// clock from the command's start, so that the command answers 2 s after the press however many
// downloads it stops.
#include "app/downloads/sweep/purge_requests.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/state/cid_set.hpp"
#include "core/media/object_names.hpp"
#include "tests/app/downloads/part_writer/part_writer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::within_ten_seconds;

constexpr std::uint64_t kChunk = 4096;

class PurgeRequestsTest : public testing::PartWriterTest {
 protected:
  /// A running download's writer over a ".part" in the account's media folder.
  PartWriterSnapshot running(const std::string& cid) {
    const auto part = core::part_file_path(folder.path(), cid);
    std::filesystem::create_directories(part.parent_path());
    auto file = PartFile::open(part);
    EXPECT_TRUE(file && file->set_length(2 * kChunk)) << "cannot make " << part;
    auto opened = open_part_writer(registry, PartWriterOpen{cid, part, partmeta_path(folder.path(), cid), std::move(*file),
                                                            2 * kChunk, kChunk, "video/mp4", {0, 0}, {}});
    if (!opened) ADD_FAILURE() << "open refused: " << opened.error().message;
    return std::move(*opened);
  }
};

TEST_F(PurgeRequestsTest, StoppingSeveralDownloadsOnAHungDiskWaitsOne2sDeadlineForThemAll) {
  constexpr int kStopped = 4;
  std::vector<std::string> cids;
  std::vector<PartWriterSnapshot> writers;
  CidSet downloading;
  for (int n = 0; n < kStopped; ++n) {
    cids.push_back(fmt::format("{:064x}", n + 1));
    writers.push_back(running(cids.back()));
    downloading.insert(cids.back());
  }
  PurgeRequests purges;
  CidSet cancels;
  const CidSet express;
  std::atomic<bool> answered = false;
  std::thread stopping;
  {
    // The disk hangs: no worker gets to its file to delete it.
    std::vector<std::unique_lock<std::mutex>> hung;
    for (auto& writer : writers) hung.emplace_back(writer.handle.writer().file_mutex);
    stopping = std::thread([&] {
      (void)cancel_downloads_matching(purges, cancels, downloading, express, folder.path(), cids, *registry,
                                      clock->now());
      answered = true;
    });
    const auto first = core::part_file_path(folder.path(), cids.front());
    EXPECT_TRUE(within_ten_seconds([&] { return !part_writer_is_live(*registry, first); })) << "the stop never began";
    clock->advance(kPurgeWaitMax - 1ms);
    EXPECT_FALSE(answered) << "before the 2 s";
    clock->advance(1ms);
    EXPECT_TRUE(within_ten_seconds([&] { return answered.load(); }))
        << "2 s after the stop began the command still waits for the downloads after the first";
    // A command that waits 2 s per download is let go, one deadline after another.
    EXPECT_TRUE(within_ten_seconds([&] {
      if (!answered) clock->advance(100ms);
      return answered.load();
    }));
    for (const auto& cid : cids) {
      EXPECT_TRUE(std::filesystem::exists(core::part_file_path(folder.path(), cid))) << "the disk hangs";
      EXPECT_TRUE(cancels.contains(cid));
    }
  }
  stopping.join();
  for (const auto& cid : cids) {
    EXPECT_TRUE(within_ten_seconds([&] { return !std::filesystem::exists(core::part_file_path(folder.path(), cid)); }))
        << "the writer deletes the files once the disk answers";
  }
}

}  // namespace
}  // namespace corvetail::app::downloads
