// The members recorded for each group: each id once, groups apart, a device's row given up for
// its account, and at most kGroupMembersKept members a group however many ids are offered.
#include "core/store/group_members.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::StoreTest;

using GroupMembers = StoreTest;

TEST_F(GroupMembers, EachIdOncePerGroupAndDevicesGiveWay) {
  EXPECT_EQ(note_group_members(store(), "g", {"beto", "ana", "beto"}).value(), 2u);
  EXPECT_EQ(note_group_members(store(), "g", {"ana", "carla"}).value(), 1u);
  EXPECT_EQ(note_group_members(store(), "h", {"ana"}).value(), 1u);
  EXPECT_EQ(group_members(store(), "g").value(), (std::vector<std::string>{"ana", "beto", "carla"}));
  EXPECT_EQ(forget_group_members(store(), "g", {"beto", "nadie"}).value(), 1u);
  EXPECT_EQ(group_members(store(), "g").value(), (std::vector<std::string>{"ana", "carla"}));
  EXPECT_EQ(group_members(store(), "h").value(), (std::vector<std::string>{"ana"}));
  EXPECT_TRUE(group_members(store(), "none").value().empty());
}

TEST_F(GroupMembers, AFloodOfMadeUpPeersStopsAtTheCap) {
  std::vector<std::string> flood;
  for (std::int64_t i = 0; i < kGroupMembersKept + 50; ++i) flood.push_back("peer" + std::to_string(i));
  EXPECT_EQ(note_group_members(store(), "g", flood).value(), static_cast<std::size_t>(kGroupMembersKept));
  EXPECT_EQ(note_group_members(store(), "g", {"late"}).value(), 0u);
  EXPECT_EQ(note_group_members(store(), "other", {"late"}).value(), 1u) << "each group has a cap of its own";
}

}  // namespace
}  // namespace corvetail::core
