// A storage clean-up's batches over a real store and folder: which files of an object go, what
// is counted, and when the job reports.
#include "app/media_delete/cleaning_progress.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "core/store/media_index.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// Deletes batches of media objects from a temporary folder with a real index store beside it, and
// compares the running totals with the files written. One progress value is carried through a
// batch and grows with each object's files; the callback keeps a copy of every report, so the
// tests can see both the final totals and the moments of reporting.
class CleaningProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { store = swarm_task::testing::open_test_store(folder, Bytes{1}); }
  void write(const fs::path& file, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
  }
  // Pads the number to 64 hex digits, giving each object a distinct id of full length.
  std::string cid(int i) const { return fmt::format("{:064x}", i); }

  void clean(const fs::path& media_root, const std::vector<std::string>& cids) {
    delete_cleaning_batch(*store, folder.path(), media_root, cids, progress,
                          [this](const CleaningProgress& report) { reports.push_back(report); });
  }

  // Declared first because `root` is derived from it, and so that the store pointer is released
  // before the folder goes.
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  fs::path root = folder.path() / "media";
  CleaningProgress progress;
  std::vector<CleaningProgress> reports;
};

TEST_F(CleaningProgressTest, AReportEachTimeTheJobPassesTwentyFiveFilesMore) {
  std::vector<std::string> batch;
  for (int i = 0; i < 60; ++i) {
    batch.push_back(cid(i));
    write(root / cid(i), 10);
    ASSERT_TRUE(core::put_media_path(*store, cid(i), "grupo/" + cid(i)));
  }
  // Objects 0 to 43 bring the count from 5 to 49, and this one adds two at once, so the second
  // report says 51 rather than 50.
  write(root / "_fragments" / cid(44), 1);  // an object of two files: the count passes 50 on it
  progress = CleaningProgress{5, 100, 7, "g0", 2, 9, false, {}, {}};  // an earlier batch of the same job
  clean(root, batch);
  // 5 + 60 + 1 files, and 7 + 600 + 1 bytes.
  EXPECT_EQ(progress.deleted, 66u);
  EXPECT_EQ(progress.freed_bytes, 608u);
  // The first report comes after 20 objects: 5 + 20 = 25 files and 7 + 200 bytes. The second has 7
  // + 450 + 1 bytes. The remaining 15 files stop at 66, short of 75, so they bring no report.
  EXPECT_EQ(reports, (std::vector<CleaningProgress>{{25, 100, 207, std::nullopt, 2, 9, false, {}, {}},
                                                    {51, 100, 458, std::nullopt, 2, 9, false, {}, {}}}));
  EXPECT_FALSE(core::get_media_path(*store, cid(0)).value()) << "the index row goes with the files";
}

TEST_F(CleaningProgressTest, ObjectsWithoutFilesAreNotCountedAndKeepTheirRows) {
  ASSERT_TRUE(core::put_media_path(*store, cid(1), "grupo/foto.jpg"));
  // One id has a row but no file, one is not a plain id and one is wholly unknown; none adds to
  // the count, and the row of the first survives.
  clean(root, {cid(1), "../fuera", cid(2)});
  EXPECT_EQ(progress.deleted, 0u);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(core::get_media_path(*store, cid(1)).value());
}

TEST_F(CleaningProgressTest, EveryPlaceOfAnObjectIsClearedAndCounted) {
  const auto custom = folder.path() / "otra";
  const std::string id = cid(9);
  ASSERT_TRUE(core::put_media_path(*store, id, "grupo/foto.jpg"));
  // The custom root is not the account's "media" folder, so both are searched: the recorded path,
  // the root copy and the fragment in one, the shared and plain copies in the other.
  const std::vector<std::pair<fs::path, std::size_t>> files = {
      {custom / "grupo" / "foto.jpg", 100},        {custom / "grupo" / (id + ".mime"), 10},
      {custom / id, 50},                           {custom / "_fragments" / id, 5},
      {folder.path() / "media" / "_shared" / id, 30}, {folder.path() / "media" / id, 20},
      {folder.path() / "media" / (id + ".mime"), 10},
  };
  for (const auto& [file, size] : files) write(file, size);
  clean(custom, {id});
  for (const auto& [file, size] : files) EXPECT_FALSE(fs::exists(file)) << file;
  // Seven files go, but the two ".mime" ones are not counted.
  EXPECT_EQ(progress.deleted, 5u) << "each file the object had, its side files left out";
  // 100 + 50 + 5 + 30 + 20.
  EXPECT_EQ(progress.freed_bytes, 205u) << "what the disk gets back";
}

}  // namespace
}  // namespace corvetail::app
