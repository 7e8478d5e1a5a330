/*
 * Checks where the lethe folder is placed and how older fragment folders are brought into it,
 * using real files in temporary folders. Fragments lie in shard folders with two-character names,
 * and the migrations move or merge them by shard. The later tests go through resolve_lethe_root,
 * which picks the root and also deals with a leftover stash folder beside it.
 */
#include "app/program/storage_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream does not, and replaces the text of an
// existing file.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A root named "media" gets the folder beside it, and another root gets it inside. A custom path
// overrides both, but an empty one counts as none.
TEST(StoragePaths, LetheFolderBesideOrInsideTheMediaRoot) {
  EXPECT_EQ(lethe_folder_path("/a/account/media", std::nullopt), fs::path("/a/account/lethe"));
  EXPECT_EQ(lethe_folder_path("/a/elsewhere", std::nullopt), fs::path("/a/elsewhere/lethe"));
  EXPECT_EQ(lethe_folder_path("/a/account/media", std::string("/b/mine")), fs::path("/b/mine"));
  EXPECT_EQ(lethe_folder_path("/a/account/media", std::string()), fs::path("/a/account/lethe"));
}

TEST(StoragePaths, CountsOnlyShardFolders) {
  testing::TempFolder folder;
  // Makes "00" to "09", the ten that count. "1A" has a capital, "abc" is too long and "ff" is a
  // file, so the total stays at 10.
  for (int i = 0; i < 10; ++i) fs::create_directories(folder / ("0" + std::to_string(i)));
  fs::create_directories(folder / "1A");
  fs::create_directories(folder / "abc");
  write(folder / "ff", "a file, not a folder");
  EXPECT_EQ(count_shard_dirs(folder.path()), 10u);
  EXPECT_EQ(count_shard_dirs(folder / "missing"), 0u);
}

TEST(StoragePaths, StashShardsMoveAndADuplicateStaysInTheTarget) {
  testing::TempFolder folder;
  const auto src = folder / "_stash", dst = folder / "lethe";
  write(src / "ab" / "both", "old copy");
  write(dst / "ab" / "both", "kept");
  write(src / "ab" / "only-src", "moved");
  write(src / "cd" / "x", "moved");
  EXPECT_EQ(migrate_stash_shards(src, dst), 2u);
  EXPECT_EQ(read(dst / "ab" / "both"), "kept");
  EXPECT_EQ(read(dst / "ab" / "only-src"), "moved");
  EXPECT_EQ(read(dst / "cd" / "x"), "moved");
  EXPECT_FALSE(fs::exists(src));
  // With the source gone there is nothing to do, and the call gives 0 instead of failing, so it
  // can be repeated.
  EXPECT_EQ(migrate_stash_shards(src, dst), 0u);
}

TEST(StoragePaths, OrphanShardFoldersMergeIntoTheRoot) {
  testing::TempFolder folder;
  const auto base = folder.path(), root = folder / "lethe";
  write(base / "aa" / "f1", "1");
  write(base / "bb" / "f2", "2");
  // Shard "bb" exists on both sides and must be merged, while "aa" has no counterpart. The root
  // itself lies inside the base and must not be taken for an orphan.
  write(root / "bb" / "f3", "3");
  EXPECT_EQ(merge_orphan_shard_dirs(base, root), 2u);
  EXPECT_TRUE(fs::exists(root / "aa" / "f1"));
  EXPECT_TRUE(fs::exists(root / "bb" / "f2"));
  EXPECT_TRUE(fs::exists(root / "bb" / "f3"));
  EXPECT_FALSE(fs::exists(base / "aa"));
  EXPECT_FALSE(fs::exists(base / "bb"));
}

TEST(StoragePaths, CopyDirRecursive) {
  testing::TempFolder folder;
  write(folder / "src" / "a", "1");
  write(folder / "src" / "sub" / "b", "2");
  write(folder / "dst" / "a", "old");
  // The result is true on failure: false here means copied, with the old "a" overwritten, and the
  // missing source below gives true.
  EXPECT_FALSE(copy_dir_recursive(folder / "src", folder / "dst"));
  EXPECT_EQ(read(folder / "dst" / "a"), "1");
  EXPECT_EQ(read(folder / "dst" / "sub" / "b"), "2");
  EXPECT_TRUE(copy_dir_recursive(folder / "missing", folder / "dst2"));
}

class LegacyStashTest : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it during construction.
  testing::TempFolder account;
  fs::path media = account / "media";
  fs::path legacy = account / "stash";
  fs::path lethe = account / "lethe";

  // Resolves without a custom path, so the root is the lethe folder beside media.
  fs::path resolve() {
    std::optional<std::string> custom;
    bool corrected = false;
    return resolve_lethe_root(media, custom, corrected);
  }
};

TEST_F(LegacyStashTest, RenamedWhenTheRootDoesNotExistYet) {
  write(legacy / "ab" / "frag", "f");
  EXPECT_EQ(resolve(), lethe);
  EXPECT_EQ(read(lethe / "ab" / "frag"), "f");
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(LegacyStashTest, LeftoverGoesOnlyOnceEveryFragmentIsInTheRoot) {
  // With the root already there, the old folder cannot simply be renamed into its place as in the
  // test above.
  fs::create_directories(legacy);
  fs::create_directories(lethe);
  resolve();
  EXPECT_FALSE(fs::exists(legacy)) << "an empty leftover goes";

  write(legacy / "ab" / "missing-in-root", "f");
  write(legacy / "ab" / "in-both", "f");
  write(lethe / "ab" / "in-both", "f");
  resolve();
  EXPECT_EQ(read(lethe / "ab" / "missing-in-root"), "f") << "moved before the folder goes";
  EXPECT_FALSE(fs::exists(legacy));

  // A file outside any shard is not moved, so the old folder stays in order not to lose it.
  write(legacy / "notes.txt", "not a shard: nothing in the root holds it");
  resolve();
  EXPECT_EQ(read(legacy / "notes.txt"), "not a shard: nothing in the root holds it");
}

TEST_F(LegacyStashTest, CustomPathOneLevelTooHighIsCorrected) {
  const auto custom_base = account / "big-disk";
  fs::create_directories(custom_base / "media");
  // Passed by reference: the chosen folder holds a "media" folder, so the root becomes "lethe"
  // inside it, the string is rewritten to match and the flag reports the change.
  std::optional<std::string> custom = custom_base.string();
  bool corrected = false;
  EXPECT_EQ(resolve_lethe_root(media, custom, corrected), custom_base / "lethe");
  EXPECT_TRUE(corrected);
  EXPECT_EQ(custom, (custom_base / "lethe").string());
}

}  // namespace
}  // namespace corvetail::app
