#include "app/program/startup_items.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kLink = "corvetail://join/AXa53qOLQC_V9ATHwbDjRSYMjiQ";

class StartupItemsTest : public ::testing::Test {
 protected:
  corvetail::testing::TempFolder temp;
  const core::DataProtection protection{temp / "keys"};
  const std::filesystem::path file = temp / kStartupItemsFile;

  std::string file_bytes() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(StartupItemsTest, EachIsTakenOnceAndAMadeAccountKeepsNothingOnDisk) {
  const std::vector<std::string> args = {"--data-dir", "/d", "x.corve", "corvetail://g"};
  StartupItems items;
  items.start(launch_items(args, "/home/ana"), file, protection, true);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(items.take_invitation(), "/home/ana/x.corve");
  EXPECT_EQ(items.take_invitation(), std::nullopt);
  EXPECT_EQ(items.take_deep_link(), "corvetail://g");
  EXPECT_EQ(items.take_deep_link(), std::nullopt);
}

// A start before the account is made keeps its items sealed in the data root; the start after
// the restart (no items of its own, the account made by then) holds them, and the file goes once
// the page has taken both.
TEST_F(StartupItemsTest, ItemsWaitingForTheAccountOutliveARestart) {
  const std::vector<std::string> args = {"invitacion-Fiesta.corve", kLink};
  {
    StartupItems first;
    first.start(launch_items(args, "/home/ana"), file, protection, false);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(file_bytes().find("corvetail://"), std::string::npos) << "the link is sealed";
    EXPECT_EQ(file_bytes().find("Fiesta"), std::string::npos) << "the path is sealed";
  }
  StartupItems again;
  again.start({}, file, protection, true);
  EXPECT_EQ(again.take_deep_link(), kLink);
  EXPECT_TRUE(std::filesystem::exists(file)) << "the invitation still waits";
  StartupItems once_more;
  once_more.start({}, file, protection, true);
  EXPECT_EQ(once_more.take_deep_link(), std::nullopt) << "a link taken is not kept";
  EXPECT_EQ(once_more.take_invitation(), "/home/ana/invitacion-Fiesta.corve");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A later launch's items, handed over before the account is made, replace the ones held slot by
// slot and are kept like the launch's own; a start's own items win over those kept.
TEST_F(StartupItemsTest, HandedOverAndOwnItemsTakeTheirSlots) {
  StartupItems first;
  first.start({"/a/uno.corve", std::nullopt}, file, protection, false);
  first.hold({std::nullopt, kLink});
  first.hold({"/b/dos.corve", std::nullopt});
  StartupItems again;
  again.start({"/c/tres.corve", std::nullopt}, file, protection, true);
  EXPECT_EQ(again.take_invitation(), "/c/tres.corve");
  EXPECT_EQ(again.take_deep_link(), kLink);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A file that does not open (damaged, or sealed for another user) holds nothing and is removed,
// so it is not met again at every start.
TEST_F(StartupItemsTest, AFileThatDoesNotOpenIsRemoved) {
  std::ofstream(file) << "{\"link\":\"corvetail://join/x\"}";
  StartupItems items;
  items.start({}, file, protection, true);
  EXPECT_EQ(items.take_deep_link(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace corvetail::app
