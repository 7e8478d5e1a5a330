// A group's member count from its lookups, over a real store and a device registry that holds
// real certificates: people rather than devices, this node always among them, and a lookup
// that found no one else never lowering the count last kept, across a restart too.
#include "app/group_tasks/group_member_count.hpp"

#include <gtest/gtest.h>

#include "app/device_net/distinct_members.hpp"
#include "core/store/groups.hpp"
#include "tests/app/device_net/account_devices.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

class GroupMemberCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    core::Group group;
    group.id = "g";
    group.member_count = 1;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }
  /// `cache` stands for one run of the program: a restart starts with an empty one.
  std::uint64_t take(MemberCountCache& cache, std::set<p2p::PeerId> found) {
    const MemberCountSources sources{cache, *store, device_net::distinct_members_counter(registry), own.peer()};
    return take_member_count(sources, "g", std::move(found), timers.now());
  }
  std::uint32_t kept() { return core::get_group(*store, "g").value()->member_count; }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  p2p::ManualTimerSource timers;
  std::shared_ptr<swarm_task::SharedDeviceRegistry> registry = std::make_shared<swarm_task::SharedDeviceRegistry>();
  testing::TestAccount own, friend_account;
};

TEST_F(GroupMemberCountTest, PeopleAreCountedOnceWithThisNodeAmongThem) {
  const auto laptop = friend_account.device_in(*registry), phone = friend_account.device_in(*registry);
  struct Case {
    const char* what;
    std::set<p2p::PeerId> found;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"this node and a friend's two devices", {own.peer(), laptop, phone}, 2},
      {"a friend's device before this node announced itself", {laptop}, 2},
  };
  for (const auto& c : cases) {
    MemberCountCache cache;
    EXPECT_EQ(take(cache, c.found), c.count) << c.what;
    EXPECT_EQ(cache.fresh("g", timers.now()), c.count) << c.what;
    EXPECT_EQ(kept(), c.count) << c.what << ": kept in the group's row";
  }
}

TEST_F(GroupMemberCountTest, ALookupThatFoundNoOneElseKeepsTheLastCountAcrossARestart) {
  MemberCountCache before;
  EXPECT_EQ(take(before, {own.peer(), friend_account.device_in(*registry), p2p::PeerId::random()}), 3u);
  MemberCountCache after_restart;
  EXPECT_EQ(take(after_restart, {}), 3u) << "nobody announced yet: the last count stands";
  EXPECT_EQ(after_restart.fresh("g", timers.now()), 3u);
  EXPECT_EQ(take(after_restart, {own.peer()}), 3u) << "this node alone reached no one";
  EXPECT_EQ(take(after_restart, {own.device_in(*registry)}), 3u) << "nor did its account's other device";
  EXPECT_EQ(kept(), 3u);
  EXPECT_EQ(take(after_restart, {own.peer(), p2p::PeerId::random()}), 2u) << "an answer lowers it";
  EXPECT_EQ(kept(), 2u);
  ASSERT_TRUE(core::set_group_member_count(*store, "g", 0));
  EXPECT_EQ(take(after_restart, {}), 1u) << "never counted: this node alone";
}

}  // namespace
}  // namespace corvetail::app
