// A storage clean-up's batches over a real store and folder: which files of an object go, what
// is counted, and when the interface hears of it.
#include "app/media_delete/cleaning_progress.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "core/store/media_index.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using swarm_task::testing::RecordingEvents;

class CleaningProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { store = swarm_task::testing::open_test_store(folder, Bytes{1}); }
  void write(const fs::path& file, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
  }
  std::string cid(int i) const { return fmt::format("{:064x}", i); }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  RecordingEvents events;
  fs::path root = folder.path() / "media";
};

TEST_F(CleaningProgressTest, ProgressEveryTwentyFiveObjectsWhoseFilesWent) {
  std::vector<std::string> batch;
  for (int i = 0; i < 60; ++i) {
    batch.push_back(cid(i));
    write(root / cid(i), 10);
    ASSERT_TRUE(core::put_media_path(*store, cid(i), "grupo/" + cid(i)));
  }
  CleaningCounters counters{5, 7};  // an earlier batch of the same job counted these
  emit_cleaning_progress(*store, folder.path(), events, root, batch, 100, counters);
  EXPECT_EQ(counters.deleted, 65u);
  EXPECT_EQ(counters.freed_bytes, 607u);
  EXPECT_EQ(events.payloads("storage-cleaning-progress"),
            (std::vector<std::string>{R"({"deleted":25,"total":100,"freed_bytes":207,"group_done":null})",
                                      R"({"deleted":50,"total":100,"freed_bytes":457,"group_done":null})"}));
  EXPECT_FALSE(core::get_media_path(*store, cid(0)).value()) << "the index row goes with the files";
}

TEST_F(CleaningProgressTest, ObjectsWithoutFilesAreNotCountedAndKeepTheirRows) {
  ASSERT_TRUE(core::put_media_path(*store, cid(1), "grupo/foto.jpg"));
  CleaningCounters counters;
  emit_cleaning_progress(*store, folder.path(), events, root, {cid(1), "../fuera", cid(2)}, 3, counters);
  EXPECT_EQ(counters.deleted, 0u);
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(core::get_media_path(*store, cid(1)).value());
}

TEST_F(CleaningProgressTest, EveryPlaceOfAnObjectIsClearedAndTheFirstOneCounted) {
  const auto custom = folder.path() / "otra";
  const std::string id = cid(9);
  ASSERT_TRUE(core::put_media_path(*store, id, "grupo/foto.jpg"));
  const std::vector<std::pair<fs::path, std::size_t>> files = {
      {custom / "grupo" / "foto.jpg", 100},        {custom / "grupo" / (id + ".mime"), 10},
      {custom / id, 50},                           {custom / "_fragments" / id, 5},
      {folder.path() / "media" / "_shared" / id, 30}, {folder.path() / "media" / id, 20},
      {folder.path() / "media" / (id + ".mime"), 10},
  };
  for (const auto& [file, size] : files) write(file, size);
  CleaningCounters counters;
  emit_cleaning_progress(*store, folder.path(), events, custom, {id}, 1, counters);
  for (const auto& [file, size] : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(counters.deleted, 1u);
  EXPECT_EQ(counters.freed_bytes, 100u) << "the file at the recorded path stands for the object";
}

}  // namespace
}  // namespace corvetail::app
