// The signed leaves a node keeps to pass on: the latest of each person, each group's latest few in
// each share (counted members' apart from people only seen), none older than they are passed on,
// and those of people heard joining since dropped.
#include "core/store/member_leaves.hpp"

#include <gtest/gtest.h>

#include "core/messaging/member_leave.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/messaging/member_leave_print.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
using testing::ok;

constexpr std::int64_t kNow = 1'700'000'000;

DeleteGroupSignal leave_of(std::uint32_t person, std::string group, std::int64_t at) {
  return DeleteGroupSignal{std::move(group), nth_peer(person).to_bytes(), at, Bytes(64, static_cast<std::uint8_t>(at))};
}

class MemberLeavesTest : public testing::StoreTest {
 protected:
  std::vector<DeleteGroupSignal> keep(std::vector<DeleteGroupSignal> leaves, std::int64_t now = kNow,
                                      LeaveShare share = LeaveShare::Counted) {
    return ok(keep_member_leaves(store(), leaves, now, share));
  }
};

TEST_F(MemberLeavesTest, TheLatestLeaveOfEachPersonIsKeptOnce) {
  const auto ana = leave_of(1, "g", kNow - 100);
  const auto beto = leave_of(2, "g", kNow - 50);
  EXPECT_EQ(keep({ana, beto}), (std::vector{ana, beto}));
  EXPECT_TRUE(keep({ana}).empty()) << "held already";
  EXPECT_TRUE(keep({leave_of(1, "g", kNow - 200)}).empty()) << "older than the one held";
  const auto again = leave_of(1, "g", kNow - 10);
  EXPECT_EQ(keep({again}), std::vector{again}) << "she came back and left again";
  EXPECT_EQ(ok(list_member_leaves(store(), "g")), (std::vector{again, beto})) << "the latest first, whole";
  EXPECT_EQ(ok(kept_leave_times(store(), "g")),
            (std::map<std::string, std::int64_t>{{nth_peer(1).to_base58(), kNow - 10}, {nth_peer(2).to_base58(), kNow - 50}}));
  EXPECT_TRUE(ok(list_member_leaves(store(), "h")).empty()) << "another group's are its own";
}

TEST_F(MemberLeavesTest, OldLeavesGoAndAGroupKeepsItsLatest) {
  keep({leave_of(1, "other", kNow - kLeavePassedOnSeconds - 1), leave_of(2, "other", kNow - kLeavePassedOnSeconds)});
  std::vector<DeleteGroupSignal> crowd;
  for (std::uint32_t n = 0; n < kMemberLeavesKept + 3; ++n) crowd.push_back(leave_of(100 + n, "g", kNow - 1000 + n));
  keep(crowd);
  EXPECT_EQ(ok(list_member_leaves(store(), "other")), std::vector{leave_of(2, "other", kNow - kLeavePassedOnSeconds)})
      << "a leave passed on no more goes, whatever its group";
  const auto kept = ok(list_member_leaves(store(), "g"));
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kMemberLeavesKept));
  EXPECT_EQ(kept.front(), crowd.back());
  EXPECT_EQ(kept.back(), crowd[3]) << "the three said first gave way";
}

TEST_F(MemberLeavesTest, ALeaveGoesOnceItsPersonIsHeardJoiningAfterIt) {
  keep({leave_of(1, "g", kNow - 100), leave_of(2, "g", kNow - 100)});
  const std::vector<std::string> both{nth_peer(1).to_base58(), nth_peer(2).to_base58()};
  EXPECT_EQ(ok(forget_member_leaves(store(), "g", both, kNow - 100)), 0u) << "a join heard no later than the leave";
  EXPECT_EQ(ok(forget_member_leaves(store(), "g", {both[0]}, kNow)), 1u);
  EXPECT_EQ(ok(list_member_leaves(store(), "g")), std::vector{leave_of(2, "g", kNow - 100)});
}

// Leaves of people only seen, however many and however late, make room among themselves alone;
// one held in that share that comes again as a counted member's moves to the counted share,
// and one of each share goes first on the list, counted members' first.
TEST_F(MemberLeavesTest, EachShareKeepsItsOwnLatest) {
  const auto counted = leave_of(1, "g", kNow - 5000);
  keep({counted});
  std::vector<DeleteGroupSignal> seen;
  for (std::uint32_t n = 0; n < kMemberLeavesKept + 2; ++n) seen.push_back(leave_of(100 + n, "g", kNow - 1000 + n));
  EXPECT_EQ(keep(seen, kNow, LeaveShare::Seen).size(), seen.size());
  auto kept = ok(list_member_leaves(store(), "g"));
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kMemberLeavesKept + 1));
  EXPECT_EQ(kept.front(), counted);
  EXPECT_EQ(kept[1], seen.back()) << "then the seen, the latest first";
  EXPECT_EQ(kept.back(), seen[2]) << "the two seen said first gave way";

  EXPECT_TRUE(keep({seen[2]}).empty()) << "held already: nothing new to tell";
  kept = ok(list_member_leaves(store(), "g"));
  EXPECT_EQ((std::vector{kept[0], kept[1]}), (std::vector{seen[2], counted})) << "now a counted member's";
  EXPECT_TRUE(keep({seen[2]}, kNow, LeaveShare::Seen).empty());
  EXPECT_EQ(ok(list_member_leaves(store(), "g"))[0], seen[2]) << "never back down";
}

}  // namespace
}  // namespace corvetail::core
