/*
 * Tests which disk a path belongs to: the one whose mount is the longest prefix of the path,
 * compared as normalised text.
 */
#include "core/platform/disk_of_path.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(DiskOfPathTest, TheLongestMountPrefixWinsAndTheLastOfEqualOnes) {
  const DiskEntry root{"C:\\", 1};
  const DiskEntry home{"C:\\Users\\ana\\", 2};
  // Normalised, this equals the mount of home; the differing number shows which entry was chosen.
  const DiskEntry home_again{"\\\\?\\c:\\users\\ana\\", 3};
  // Without a closing separator this mount also matches "d:\database", since the comparison
  // ignores folder boundaries.
  const DiskEntry data{"D:\\data", 4};
  struct Case {
    const char* what;
    std::string path;
    std::vector<DiskEntry> disks;
    std::optional<DiskEntry> expected;
  };
  const std::vector<Case> cases = {
      {"deeper mount, listed last", "c:\\users\\ana\\media", {root, home}, home},
      {"deeper mount, listed first", "c:\\users\\ana\\media", {home, root}, home},
      {"equal mounts: the later one", "c:\\users\\ana\\media", {home, home_again}, home_again},
      {"a mount longer than the path", "c:\\users", {home}, std::nullopt},
      {"a plain text prefix", "d:\\database\\x", {root, data}, data},
      {"letters are lowered", "c:\\x", {root}, root},
      {"no disk", "e:\\x", {root, data}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The paths are given already lowered, while the mounts are not.
    EXPECT_EQ(longest_mount_prefix(c.path, c.disks), c.expected);
  }
  EXPECT_EQ(normalised_path_text("\\\\?\\C:\\Users\\Ana"), "c:\\users\\ana");
}

}  // namespace
}  // namespace corvetail::core
