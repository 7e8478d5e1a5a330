// The account-state loop on the hand-driven clock against the inbox node's keeping rules: a
// fresh account publishes on the first loop pass, a local change waits for its settling time
// and is published on the pass after, and the next complete pass is a day away.
#include "app/pchat/runtime/account_loop.hpp"

#include <gtest/gtest.h>

#include "app/pchat/account/sync/account_objects_io.hpp"
#include "tests/app/pchat/account/account_nodes_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Runs run_account_state_loop with every hook stubbed except the sync, so what a test sees comes
// from the replica, the nodes and the clock. pass_time moves all the clocks in step and polls the
// loop once a second, which is why the expected times are whole seconds. A test lists its devices
// in `devices` before moving time, and at the end fires the stop signal and polls once more so
// that the loop can finish.
p2p::Task<std::uint64_t> loop_applies_all() { co_return 0; }
p2p::Task<bool> loop_keeps_name() { co_return false; }

class AccountLoopTest : public ::testing::Test, protected AccountNodes {
 protected:
  // The hooks keep the device's service and a plain pointer to its replica, so the device must
  // outlive the loop.
  AccountLoopHooks hooks(AccountDevice& device) {
    AccountLoopHooks made;
    made.parts.sync = {device.service, device.replica.get(), [] { return loop_applies_all(); }};
    made.parts.project = [](const std::vector<std::string>&, const std::set<std::string>&) { return ProjectedBatch{}; };
    made.parts.move_old_group_leaves = [] { return std::uint64_t{0}; };
    made.parts.check_account_switch = [] { return Result<bool>(false); };
    made.reconcile_profile_name = [] { return loop_keeps_name(); };
    made.other_device_active = [] { return false; };
    return made;
  }
  // Gives 0 for a failed read as well as for no root, so a test must first see a version above 0
  // before comparing versions.
  std::uint64_t root_version(AccountDevice& device) {
    auto read = run(read_account_root(device.service, names(), object_key(core::AccountKeyKind::Root), state_key()));
    return read && !read->roots.empty() ? read->roots.back().version : 0;
  }
  // Moves the nodes' and devices' clocks with the hand-driven one, polling the loop each second.
  void pass_time(app::testing::TaskDriver& loop, std::chrono::seconds total) {
    // The wall clocks move before the timers, so whatever a timer wakes already reads the new
    // second.
    for (std::chrono::seconds moved{}; moved < total; moved += 1s) {
      now += 1;
      for (auto* device : devices) device->env->now = now;
      timers->advance(1s);
      loop.poll();
    }
  }
  std::vector<AccountDevice*> devices;
};

TEST_F(AccountLoopTest, AFreshAccountPublishesAtOnceAndALocalChangeAfterItSettles) {
  node("http://a");
  auto& device = this->device();
  devices = {&device};
  ASSERT_TRUE(device.replica->write("profile/name", to_bytes("Ana")));
  auto stop = std::make_shared<StopSignal>();
  app::testing::TaskDriver loop(timers, p2p::boxed(run_account_state_loop(hooks(device), stop)));
  pass_time(loop, 1s);
  const auto first = root_version(device);
  EXPECT_GT(first, 0u) << "the first loop pass syncs";
  EXPECT_EQ(device.config("acct:boot"), "4") << "and does the first projection";
  EXPECT_TRUE(device.config("acct:full_at"));

  // The change is written at second 3, is still unpublished at second 7 and has gone out by second
  // 12.
  pass_time(loop, 2s);
  ASSERT_TRUE(device.replica->write("profile/name", to_bytes("Ana M.")));
  pass_time(loop, 4s);
  EXPECT_EQ(root_version(device), first) << "the loop pass that first sees the change waits for it to settle";
  pass_time(loop, 5s);
  EXPECT_GT(root_version(device), first);
  EXPECT_FALSE(device.config("acct:dirty"));

  stop->fire();
  loop.poll();
  EXPECT_TRUE(loop.done());
}

TEST_F(AccountLoopTest, ASyncThatKeepsFailingBacksOffUntilAskedToPollNow) {
  node("http://a");
  auto& device = this->device();
  devices = {&device};
  // A root whose page never arrives: every read is incomplete.
  core::RootV1 root{5, 1, {{0, 5}}, now, {}};
  ASSERT_EQ(run(put_account_object(device.service, object_key(core::AccountKeyKind::Root), 5,
                                   core::seal_account_root(state_key(), root).value(), names()))
                .accepted,
            1u);
  const auto started = now;
  std::vector<std::int64_t> syncs;
  auto made = hooks(device);
  // Notes the seconds since the start at each sync. The first entry is 0 because the loop's first
  // pass runs before pass_time moves the clock.
  made.parts.sync.apply = [&] {
    syncs.push_back(now - started);
    return loop_applies_all();
  };
  auto stop = std::make_shared<StopSignal>();
  app::testing::TaskDriver loop(timers, p2p::boxed(run_account_state_loop(made, stop)));
  // Stops ten seconds after the fifth sync at 450, well inside the next wait, so the sixth one
  // below comes from the poll request.
  pass_time(loop, 460s);
  EXPECT_EQ(syncs, (std::vector<std::int64_t>{0, 30, 90, 210, 450})) << "30, 60, 120 and 240 s apart";

  device.service->poll_requests().fetch_add(1);
  pass_time(loop, 5s);
  EXPECT_EQ(syncs.size(), 6u) << "poll now ends the back-off at once";
  stop->fire();
  loop.poll();
}

}  // namespace
}  // namespace corvetail::app::pchat
