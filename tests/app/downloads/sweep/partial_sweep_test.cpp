// The sweep of partial downloads over a real media folder.
#include "app/downloads/sweep/partial_sweep.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "core/media/object_names.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string cid(int n) { return fmt::format("{:064x}", n); }

void write(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(PartialSweep, PurgesStaleAndCompletePartsAndOrphanRecordsOnly) {
  corvetail::testing::TempFolder folder;
  const auto account = folder.path();
  const auto part = [&](int n) { return core::part_file_path(account, cid(n)); };
  for (int n = 1; n <= 4; ++n) {
    write(part(n), 100 * n);
    write(partmeta_path(account, cid(n)), 10);
  }
  write(partmeta_path(account, cid(5)), 10);  // its ".part" is gone
  write(account / "media" / "notes.txt", 3);
  const auto now = std::chrono::system_clock::now();
  // cid(1) was last written eight days ago; cid(2) seven days less a minute ago.
  fs::last_write_time(part(1), std::chrono::file_clock::from_sys(now - 8 * 24h));
  fs::last_write_time(part(2), std::chrono::file_clock::from_sys(now - 7 * 24h + 1min));
  CidSet running;
  running.insert(cid(3));
  fs::last_write_time(part(3), std::chrono::file_clock::from_sys(now - 30 * 24h));
  PartWriterRegistry writers(steady_writer_clock());
  // Stale too, but cid(6)'s purge was asked for 10 s ago (the lane purges it); cid(7)'s 301 s ago.
  for (int n : {6, 7}) {
    write(part(n), 1000);
    fs::last_write_time(part(n), std::chrono::file_clock::from_sys(now - 30 * 24h));
  }
  PurgeRequests purges;
  const p2p::Instant monotonic{std::chrono::hours(1)};
  ASSERT_TRUE(purges.record(cid(6), monotonic - 10s));
  ASSERT_TRUE(purges.record(cid(7), monotonic - 301s));

  const auto counts = sweep_partial_downloads(account, nullptr, running, writers, purges, now, monotonic);
  EXPECT_EQ(counts, (PartialSweepCounts{2, 1100, 1}));
  EXPECT_TRUE(fs::exists(part(6)));
  EXPECT_FALSE(fs::exists(part(7)));
  EXPECT_TRUE(purges.contains(cid(6)));  // the sweep leaves the request to the lane
  EXPECT_FALSE(fs::exists(part(1)));
  EXPECT_FALSE(fs::exists(partmeta_path(account, cid(1))));
  for (int n : {2, 3, 4}) EXPECT_TRUE(fs::exists(part(n))) << n;
  EXPECT_FALSE(fs::exists(partmeta_path(account, cid(5))));
  EXPECT_TRUE(fs::exists(account / "media" / "notes.txt"));
}

TEST(PartialSweep, AMissingMediaFolderSweepsNothing) {
  corvetail::testing::TempFolder folder;
  PartWriterRegistry writers(steady_writer_clock());
  EXPECT_EQ(sweep_partial_downloads(folder.path() / "nobody", nullptr, CidSet{}, writers, PurgeRequests{},
                                    std::chrono::system_clock::now(), p2p::Instant{}),
            PartialSweepCounts{});
}

}  // namespace
}  // namespace corvetail::app::downloads
