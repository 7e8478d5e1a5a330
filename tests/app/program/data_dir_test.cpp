/*
 * Checks how the data root is chosen from the environment and how a chosen or default root is made
 * absolute and created on disk. The tests change the environment and working folder of the whole
 * process, so scoped objects put the old values back, in reverse order of their declaration.
 */
#include "app/program/data_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/program/scoped_env.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using corvetail::testing::ScopedEnv;

// Runs the test from another working folder and puts the old one back.
class ScopedWorkingFolder {
 public:
  // The old folder is read in the initializer, before the body changes it; read later, it would be
  // the new one.
  explicit ScopedWorkingFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(DataDir, DefaultRootFollowsTheUsersDataFolder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(default_data_root(), std::filesystem::path("/srv/data/corvetail"));
  }
  // A relative XDG_DATA_HOME is ignored, not resolved, and the root falls back to .local/share
  // under HOME.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  ScopedEnv home("HOME", "/home/ana");
  EXPECT_EQ(default_data_root(), std::filesystem::path("/home/ana/.local/share/corvetail"));
}

// A root typed relative, as `make run DATA_DIR=data-ana` hands it over, or a home folder given
// relative: the root is the absolute folder under the working one, symbolic links kept as typed.
TEST(DataDir, PreparedRootIsAbsoluteWhateverWasTyped) {
  corvetail::testing::TempFolder temp;
  std::filesystem::create_directory(temp / "real");
  std::filesystem::create_directory_symlink(temp / "real", temp / "linked");
  // Declared after temp, so the working folder is restored before the temporary one is destroyed.
  const ScopedWorkingFolder working(temp.path());
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "home-ana");
  struct Case {
    std::optional<std::filesystem::path> chosen;
    std::filesystem::path expected;
  };
  // Paths are compared part by part, so the slash after data-beto counts, and linked/carla must
  // not come back as real/carla. The case without a choice takes the relative HOME.
  const std::vector<Case> cases = {
      {"data-ana", temp / "data-ana"},
      {"data-beto/", temp / "data-beto/"},
      {"linked/carla", temp / "linked" / "carla"},
      {std::nullopt, temp / "home-ana" / ".local" / "share" / "corvetail"},
  };
  for (const auto& c : cases) {
    auto root = prepare_data_root(c.chosen);
    ASSERT_TRUE(root) << ::testing::PrintToString(c.chosen);
    EXPECT_EQ(*root, c.expected) << ::testing::PrintToString(c.chosen);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << c.expected;
  }
}

TEST(DataDir, PreparedRootExistsOrFailsWithTheStartUpText) {
  corvetail::testing::TempFolder temp;
  // Neither a nor b exists yet, so the missing parent is created too.
  auto root = prepare_data_root(temp / "a" / "b");
  ASSERT_TRUE(root);
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a" / "b"));

  // A regular file blocks the root in two ways, as the root itself and as its parent. Both give
  // the same message.
  std::ofstream(temp / "file") << "x";
  for (const auto& target : {temp / "file", temp / "file" / "below"}) {
    auto failed = prepare_data_root(target);
    ASSERT_FALSE(failed) << target;
    EXPECT_EQ(failed.error().message, "Failed to create data dir");
  }
}

}  // namespace
}  // namespace corvetail::app
