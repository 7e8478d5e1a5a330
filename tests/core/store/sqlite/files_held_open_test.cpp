#include "core/store/sqlite/files_held_open.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

using corvetail::testing::TempFolder;
using namespace std::chrono_literals;

// Only an opening that finds no other store on the file reads it, however the path is spelt; a
// refused first opening leaves the file held by nobody, and so does the last guard going.
TEST(FileHeldOpen, OnlyAnOpeningThatFindsNoOtherStoreReadsTheFile) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "db");
  const auto file = temp / "db" / "corvetail.db";
  int readings = 0;
  const auto reading = [&]() -> Result<void> {
    ++readings;
    return {};
  };
  auto refused = FileHeldOpen::take(file, [&]() -> Result<void> {
    ++readings;
    return fail("damaged");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "damaged");
  auto first = FileHeldOpen::take(file, reading);
  auto second = FileHeldOpen::take(temp / "db" / ".." / "db" / "corvetail.db", reading);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(readings, 2) << "the second opening read the file the first one holds";
  first->reset();
  auto third = FileHeldOpen::take(file, reading);
  EXPECT_EQ(readings, 2) << "the second store still holds the file";
  second->reset();
  third->reset();
  auto after = FileHeldOpen::take(file, reading);
  EXPECT_EQ(readings, 3) << "nobody holds the file once the last guard went";
}

// Two stores opening one file at once: the second finds it held as soon as the first began, and
// does not read it while the first one's connections may already hold their locks on it.
TEST(FileHeldOpen, AnOpeningThatComesWhileTheFirstReadsTheFileLeavesItUnread) {
  TempFolder temp;
  const auto file = temp / "corvetail.db";
  std::promise<void> inside;
  std::promise<void> go_on;
  auto first = std::async(std::launch::async, [&] {
    return FileHeldOpen::take(file, [&]() -> Result<void> {
      inside.set_value();
      go_on.get_future().wait();
      return {};
    });
  });
  const bool reading = inside.get_future().wait_for(10s) == std::future_status::ready;
  bool second_read = false;
  auto second = std::async(std::launch::async, [&] {
    return FileHeldOpen::take(file, [&]() -> Result<void> {
      second_read = true;
      return {};
    });
  });
  // No event says the second opening waits for the first: it is given the time to read if it would.
  (void)second.wait_for(200ms);
  go_on.set_value();
  EXPECT_TRUE(reading) << "the first opening never read the file";
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get() && second.get());
  EXPECT_FALSE(second_read) << "the second opening read the file while the first was opening it";
}

}  // namespace
}  // namespace corvetail::core
