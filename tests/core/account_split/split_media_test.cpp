/*
 * Covers moving an account's media to its new folder and the small database helpers around it.
 * plan_move_media lists what to place, using the media masks and the paths in media_index, and
 * place_media_file then carries out one item, preferably as a hard link. The last test works on
 * its own temporary folder and checks that the helpers open the database by path, and that they
 * treat absent files and rows as ordinary cases where possible.
 */
#include "core/account_split/split_media.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/account_split/split_db_utils.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

class SplitMediaTest : public ::testing::Test {
 protected:
  corvetail::testing::TempFolder home;
  // folder needs home and media needs folder, so the order of these members matters.
  fs::path folder = home / "mixed";
  fs::path media = folder / "media";

  // The store is a local, so it is closed before the test body runs and the planner finds the
  // database unused.
  void SetUp() override {
    auto store = open_store(folder / "db");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE((*store)->lock_writer()->exec(
        "INSERT INTO media_index (cid, relative_path) VALUES ('frag', 'lethe/ab/frag'), ('pic', 'grp_1/pic')"));
    split.accounts = {"aa", "bb"};
    // All three ids belong to bb, bit 1. The id ../evil has neither a media_index row nor a file,
    // and no item is expected for it.
    split.media = {{"frag", 0b10}, {"pic", 0b10}, {"../evil", 0b10}};
    write_text(media / "lethe" / "ab" / "frag", "fragment");
    write_text(media / "grp_1" / "pic", "picture");
    write_text(media / "grp_1" / "pic.mime", "image/png");
    write_text(folder / "thumbs" / "frag", "t");
    write_text(folder / "thumbs_hq" / "pic", "tt");
  }

  static void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  SplitClassification split;
};

TEST_F(SplitMediaTest, PlanTakesTheAccountsObjectsSideFilesAndThumbnailsButNoFragments) {
  const fs::path staging = home / "staging";
  // The third argument names the fragment folder. The object frag lies under it and is left out,
  // yet its thumbnail is still planned. pic keeps its relative path grp_1/pic under the new media
  // folder and brings its .mime file, and only the object itself is flagged as one.
  auto plan = plan_move_media(folder, media, {folder / "media" / "lethe"}, split, {"bb", 0, staging, staging / "media"});
  ASSERT_TRUE(plan) << plan.error().message;
  std::vector<std::pair<fs::path, bool>> planned;
  for (const auto& item : plan->items) planned.emplace_back(item.destination, item.is_object);
  EXPECT_EQ(planned, (std::vector<std::pair<fs::path, bool>>{{staging / "thumbs" / "frag", false},
                                                            {staging / "media" / "grp_1" / "pic", true},
                                                            {staging / "media" / "grp_1" / "pic.mime", false},
                                                            {staging / "thumbs_hq" / "pic", false}}));
  std::set<fs::path> once;
  std::vector<MediaPlanItem> items;
  plan_media_file(once, "pic", media / "grp_1" / "pic", staging / "x", true, items);
  // The source differs but the destination is the same, and the second call adds nothing: the set
  // keeps two items from landing on one path.
  plan_media_file(once, "pic", media / "grp_1" / "pic.mime", staging / "x", false, items);
  EXPECT_EQ(items.size(), 1u);
}

TEST_F(SplitMediaTest, PlacementLinksKeepsOrReplacesWhatIsThere) {
  // 7 is the length of the text picture, the size the source really has.
  const MediaPlanItem item{"pic", media / "grp_1" / "pic", home / "dest" / "pic", 7, true};
  auto placed = place_media_file(item, false);
  ASSERT_TRUE(placed);
  EXPECT_TRUE(std::holds_alternative<Linked>(*placed));
  EXPECT_EQ(fs::hard_link_count(item.source), 2u);

  // The destination is a hard link to the source. Writing without removing it first would truncate
  // the shared file and change the source as well.
  fs::remove(item.destination);
  write_text(item.destination, "different size");
  // With true, a file already there is left even though its 14 bytes differ from the planned 7.
  // With false, below, it is replaced by a link to the source.
  placed = place_media_file(item, true);
  ASSERT_TRUE(placed);
  EXPECT_TRUE(std::holds_alternative<Left>(*placed));
  EXPECT_EQ(fs::file_size(item.destination), 14u);

  placed = place_media_file(item, false);
  ASSERT_TRUE(placed);
  EXPECT_TRUE(std::holds_alternative<Linked>(*placed));
  EXPECT_EQ(fs::file_size(item.destination), 7u);
}

TEST_F(SplitMediaTest, FreeSpaceOfAMissingPathIsThatOfItsNearestFolder) {
  // Neither not nor there exists, so the answer has to come from home, two levels up.
  EXPECT_TRUE(free_space_at(home / "not" / "there"));
}

TEST(SplitDbUtilsTest, FilesOfADatabaseAndItsUnopenedSettings) {
  corvetail::testing::TempFolder home;
  std::ofstream(home / "x.db-shm") << "s";
  // The main file does not exist, but its -shm side file must still go.
  ASSERT_TRUE(remove_database_files(home / "x.db"));
  EXPECT_FALSE(fs::exists(home / "x.db-shm"));

  const std::vector<std::string> none;
  // With no rows to forget, the call must succeed without creating a database.
  ASSERT_TRUE(forget_media_index_rows(home / "never.db", none));
  EXPECT_FALSE(fs::exists(home / "never.db"));

  auto store = open_store(home / "db");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->lock_writer()->exec(
      "INSERT INTO media_index (cid, relative_path) VALUES ('a', 'p'), ('b', ''), ('c', 'p');"
      "INSERT OR REPLACE INTO config (key, value) VALUES ('k', 'v')"));
  // Closes the store, so the helpers below work on a database that nobody else holds open.
  store->reset();
  const auto database = home / "db" / "corvetail.db";
  const std::vector<std::string> ids = {"a", "b", "c", "d"};
  auto paths = media_paths_for_cids(database, ids);
  ASSERT_TRUE(paths);
  // a and c share one path and are both returned; b has an empty path and d has no row, so both
  // are left out.
  EXPECT_EQ(*paths, (std::unordered_map<std::string, std::string>{{"a", "p"}, {"c", "p"}}));
  EXPECT_EQ(*read_config_at(database, "k"), "v");
  // The outer result succeeds and the optional inside is empty. A database that cannot be opened,
  // as at the end of this test, is an error instead.
  EXPECT_FALSE(*read_config_at(database, "absent"));
  EXPECT_GT(*database_live_bytes(database), 0);
  const std::vector<std::string> forget = {"a"};
  ASSERT_TRUE(forget_media_index_rows(database, forget));
  EXPECT_EQ(media_paths_for_cids(database, ids)->size(), 1u);
  auto unreadable = read_config_at(home / "missing" / "x.db", "k");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("no se pudo abrir ")) << unreadable.error().message;
}

}  // namespace
}  // namespace corvetail::core
