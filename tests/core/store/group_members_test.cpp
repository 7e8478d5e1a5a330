// The members recorded for each group: each id once, groups apart, a device's row given up for
// its account, untied members gone a day after their last sighting while tied ones stay, at
// most kGroupMembersKept members a group with the untied seen longest ago making room for a
// newcomer, and which peers wrote a signed message the group holds.
#include "core/store/group_members.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::StoreTest;

using GroupMembers = StoreTest;

constexpr std::int64_t kDay = kUntiedMemberSeconds;

std::vector<MemberSighting> untied(std::initializer_list<const char*> accounts) {
  std::vector<MemberSighting> sightings;
  for (const char* account : accounts) sightings.push_back({account, false});
  return sightings;
}

bool holds(const std::vector<std::string>& accounts, const std::string& account) {
  return std::binary_search(accounts.begin(), accounts.end(), account);
}

TEST_F(GroupMembers, EachIdOncePerGroupAndDevicesGiveWay) {
  EXPECT_EQ(record_group_members(store(), "g", untied({"beto", "ana", "beto"}), 10).value().added, 2u);
  const auto recorded = record_group_members(store(), "g", untied({"ana", "carla"}), 20).value();
  EXPECT_EQ(recorded.added, 1u);
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"ana", "beto", "carla"}));
  EXPECT_EQ(record_group_members(store(), "h", untied({"ana"}), 20).value().added, 1u);
  EXPECT_EQ(scalar("SELECT seen_at FROM group_members WHERE group_id = 'g' AND account = 'ana'"), 20)
      << "a known member takes the later sighting";
  EXPECT_EQ(record_group_members(store(), "g", untied({"ana"}), 15).value().added, 0u);
  EXPECT_EQ(scalar("SELECT seen_at FROM group_members WHERE group_id = 'g' AND account = 'ana'"), 20)
      << "an earlier sighting does not move it back";
  EXPECT_EQ(forget_group_members(store(), "g", {"beto", "nadie"}).value(), 1u);
  EXPECT_EQ(group_members(store(), "g").value(), (std::vector<std::string>{"ana", "carla"}));
  EXPECT_EQ(group_members(store(), "h").value(), (std::vector<std::string>{"ana"}));
  EXPECT_TRUE(group_members(store(), "none").value().empty());
}

// A peer that showed itself once and never again stops counting a day later; a tied member
// (a certificate named it, or it signed a message in the group) stays however long it is
// away, and a tie once had is kept.
TEST_F(GroupMembers, UntiedMembersAgeOutADayAfterTheirLastSightingTiedOnesStay) {
  ASSERT_TRUE(record_group_members(store(), "g", {{"fugaz", false}, {"cuenta", true}, {"vuelve", false}}, 1000));
  ASSERT_TRUE(record_group_members(store(), "g", {{"fugaz", true}}, 1000 + 10).value().added == 0u);
  ASSERT_TRUE(record_group_members(store(), "g", {{"fugaz", false}}, 1000 + 20));
  ASSERT_TRUE(record_group_members(store(), "g", untied({"vuelve"}), 1000 + kDay - 1));
  auto recorded = record_group_members(store(), "g", untied({"nuevo"}), 1000 + kDay + 30).value();
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"cuenta", "fugaz", "nuevo", "vuelve"}))
      << "tied ones, and the one seen again within the day";
  recorded = record_group_members(store(), "g", {}, 1000 + 2 * kDay).value();
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"cuenta", "fugaz", "nuevo"}));
  recorded = record_group_members(store(), "g", {}, 1000 + 40 * kDay).value();
  EXPECT_EQ(recorded.accounts, (std::vector<std::string>{"cuenta", "fugaz"}));
}

// A full group still records whoever comes: the untied rows seen longest ago make room, tied
// ones only when no untied row is left; the group never holds more than the cap.
TEST_F(GroupMembers, ANewcomerToAFullGroupIsRecordedInPlaceOfTheUntiedOneSeenLongestAgo) {
  std::vector<MemberSighting> full;
  for (std::int64_t i = 0; i < kGroupMembersKept; ++i) full.push_back({"peer" + std::to_string(i), i % 2 == 0});
  EXPECT_EQ(record_group_members(store(), "g", full, 100).value().added, static_cast<std::size_t>(kGroupMembersKept));
  exec("UPDATE group_members SET seen_at = 50 WHERE account IN ('peer3', 'peer4')");

  auto members = record_group_members(store(), "g", untied({"late"}), 200).value().accounts;
  EXPECT_EQ(members.size(), static_cast<std::size_t>(kGroupMembersKept));
  EXPECT_TRUE(holds(members, "late"));
  EXPECT_FALSE(holds(members, "peer3")) << "the untied one seen longest ago went";
  EXPECT_TRUE(holds(members, "peer4")) << "a tied one seen as long ago stays";
  members = record_group_members(store(), "g", untied({"later"}), 300).value().accounts;
  EXPECT_TRUE(holds(members, "later"));
  EXPECT_TRUE(holds(members, "late"));
  EXPECT_FALSE(holds(members, "peer1")) << "then the next untied one, in text order among equals";

  EXPECT_EQ(record_group_members(store(), "other", untied({"late"}), 300).value().added, 1u)
      << "each group has a cap of its own";
  EXPECT_EQ(count_rows("group_members"), kGroupMembersKept + 1);
}

TEST_F(GroupMembers, AuthorsAreThePeersWithASignedMessageInTheGroup) {
  struct Row {
    const char* group;
    const char* id;
    std::uint8_t sender;  // the bytes of sender(sender) below
    bool signed_;
  };
  for (const auto& row : {Row{"g", "m1", 1, true}, Row{"g", "m2", 1, true}, Row{"h", "m3", 2, true},
                          Row{"g", "m4", 3, false}}) {
    const std::string sender(76, "0123456789abcdef"[row.sender]);  // 38 bytes, each 0x11 * sender
    exec(std::string("INSERT INTO messages (id, group_id, sender_peer_id, timestamp, seal) VALUES ('") + row.id +
         "', '" + row.group + "', x'" + sender + "', 1000, " + (row.signed_ ? "zeroblob(103)" : "x''") + ")");
  }
  auto sender = [](std::uint8_t tag) { return testing::peer(static_cast<std::uint8_t>(tag * 0x11)); };
  const std::set<Bytes> asked{sender(1), sender(2), sender(3), sender(4)};
  EXPECT_EQ(group_authors_among(store(), "g", asked).value(), std::set<Bytes>{sender(1)})
      << "a writer elsewhere or without a signature is no author here";
  EXPECT_TRUE(group_authors_among(store(), "g", {}).value().empty());
}

}  // namespace
}  // namespace corvetail::core
