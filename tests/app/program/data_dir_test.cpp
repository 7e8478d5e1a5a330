#include "app/program/data_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs the test from another working folder and puts the old one back.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(DataDir, ArgumentForms) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::filesystem::path> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--data-dir", "/tmp/a"}, "/tmp/a"},
      {{"--data-dir=/tmp/b"}, "/tmp/b"},
      {{"invite.corve", "--data-dir", "/tmp/c", "--data-dir", "/tmp/d"}, "/tmp/c"},
      {{"--data-dir=/tmp/e", "--data-dir", "/tmp/f"}, "/tmp/e"},
      {{"--data-dir"}, std::nullopt},
      {{"--data-directory", "/tmp/g"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(data_dir_argument(c.args), c.expected) << ::testing::PrintToString(c.args);
}

TEST(DataDir, DefaultRootFollowsTheUsersDataFolder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(default_data_root(), std::filesystem::path("/srv/data/corvetail"));
  }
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
  const ScopedWorkingFolder working(temp.path());
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "home-ana");
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {{"--data-dir", "data-ana"}, temp / "data-ana"},
      {{"--data-dir=data-beto/"}, temp / "data-beto/"},
      {{"--data-dir", "linked/carla"}, temp / "linked" / "carla"},
      {{}, temp / "home-ana" / ".local" / "share" / "corvetail"},
  };
  for (const auto& c : cases) {
    auto root = prepare_data_root(c.args);
    ASSERT_TRUE(root) << ::testing::PrintToString(c.args);
    EXPECT_EQ(*root, c.expected) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << c.expected;
  }
}

TEST(DataDir, PreparedRootExistsOrFailsWithTheStartUpText) {
  corvetail::testing::TempFolder temp;
  const std::vector<std::string> nested = {"--data-dir", (temp / "a" / "b").string()};
  auto root = prepare_data_root(nested);
  ASSERT_TRUE(root);
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a" / "b"));

  std::ofstream(temp / "file") << "x";
  for (const auto& target : {temp / "file", temp / "file" / "below"}) {
    const std::vector<std::string> args = {"--data-dir=" + target.string()};
    auto failed = prepare_data_root(args);
    ASSERT_FALSE(failed) << target;
    EXPECT_EQ(failed.error().message, "Failed to create data dir");
  }
}

}  // namespace
}  // namespace corvetail::app
