// The account-state loop joined to the local side, as the running program starts it: a device
// of the account makes a group and has a name, the loop projects and publishes them to the
// inbox node, and a second device restored from the same identity, whose loop reads the node,
// holds the group with its key and takes the name. The switch check guards every load of the
// replica. A legacy recovery index Node made is moved in once, by the loop's own pass, and
// nodes without one are asked again only hours later.
#include "app/pchat/runtime/account_loop_wiring.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/account_state/acct_keys.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "tests/app/pchat/account/legacy_index_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const std::string kWiredGroupId = "fedcba9876543210fedcba9876543210";
const std::string kWiredGroupKey(64, 'd');

class AccountLoopWiringTest : public ::testing::Test, protected AccountNodes {
 protected:
  std::unique_ptr<app::testing::TaskDriver> start_loop(AccountDevice& device) {
    install_account_switch_check(*device.service);
    loop_devices.push_back(&device);
    return std::make_unique<app::testing::TaskDriver>(
        timers, p2p::boxed(run_account_state_loop(account_loop_hooks(device.service), stop)));
  }
  // Moves every clock a second at a time, polling each running loop.
  void pass_time(const std::vector<app::testing::TaskDriver*>& loops, std::chrono::seconds total) {
    for (std::chrono::seconds moved{}; moved < total; moved += 1s) {
      now += 1;
      for (auto* device : loop_devices) device->env->now = now;
      timers->advance(1s);
      for (auto* loop : loops) loop->poll();
    }
  }

  // The requests that read the legacy index (at its address, whatever the version).
  std::size_t legacy_index_reads() const {
    const auto path = core::store_wire::store_path_index(core::derive_index_keys(secret()).address);
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&path](const auto& sent) {
      return sent.second.method == NodeMethod::Get && sent.second.path.starts_with(path);
    }));
  }

  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::vector<AccountDevice*> loop_devices;
};

class AccountLoopLegacyIndexTest : public AccountLoopWiringTest {
 protected:
  AccountLoopLegacyIndexTest() : fixture(load_legacy_index_fixture()) { identity = legacy_fixture_identity(fixture); }
  nlohmann::json fixture;
};

TEST_F(AccountLoopWiringTest, AGroupAndTheNameMadeOnOneDeviceReachTheRestoredOne) {
  node("http://nodo");
  auto& first = device();
  first.env->display_name = "Ana";
  core::Group group;
  group.id = kWiredGroupId;
  group.name = "Cocina";
  group.created_at = 1'600'000'000;
  ASSERT_TRUE(core::upsert_group(*first.store, group));
  ASSERT_TRUE(core::upsert_group_key(*first.store, kWiredGroupId, kWiredGroupKey, 2));
  auto first_loop = start_loop(first);
  pass_time({first_loop.get()}, 20s);
  EXPECT_FALSE(first.config("acct:dirty")) << "the group and the name reached the node";

  auto& restored = device();
  restored.env->display_name = "anon_7f3a";
  auto restored_loop = start_loop(restored);
  pass_time({first_loop.get(), restored_loop.get()}, 20s);

  auto row = core::get_group(*restored.store, kWiredGroupId).value();
  ASSERT_TRUE(row) << "the restored device holds the group";
  EXPECT_EQ(row->name, "Cocina");
  EXPECT_EQ(core::get_group_key(*restored.store, kWiredGroupId).value(), (core::GroupKey{kWiredGroupKey, 2}));
  EXPECT_EQ(restored.env->activations, std::vector<std::string>{kWiredGroupId});
  EXPECT_EQ(restored.env->display_name, "Ana");

  stop->fire();
  EXPECT_TRUE(first_loop->poll());
  EXPECT_TRUE(restored_loop->poll());
}

TEST_F(AccountLoopLegacyIndexTest, TheLoopMovesTheLegacyIndexInOnceAndPublishesWhatItBrought) {
  const std::string group_id = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  node("http://nodo");
  auto& device = this->device();
  put_legacy_index(*this, device, fixture, {"http://nodo"}, legacy_fixture_sealed(fixture));
  requests.clear();
  auto loop = start_loop(device);
  pass_time({loop.get()}, 1s);
  EXPECT_EQ(legacy_index_reads(), 1u) << "the first loop pass reads the nodes whole, then the legacy index";
  EXPECT_EQ(device.config("acct:legacy_index"), "1");
  EXPECT_TRUE(core::get_group(*device.store, group_id).value().has_value());

  pass_time({loop.get()}, 30s);
  EXPECT_TRUE(device.service->account_replica().value("grp/" + group_id)) << "the group joins the account state";
  EXPECT_FALSE(device.config("acct:dirty")) << "and reaches the node";
  device.service->poll_requests().fetch_add(1);
  pass_time({loop.get()}, 600s);
  EXPECT_EQ(legacy_index_reads(), 1u) << "a settled index is never read again, not even on poll now";

  stop->fire();
  EXPECT_TRUE(loop->poll());
}

TEST_F(AccountLoopLegacyIndexTest, NodesWithoutAnIndexAreAskedAgainSixHoursLater) {
  node("http://nodo");
  auto& device = this->device();
  auto loop = start_loop(device);
  pass_time({loop.get()}, 1s);
  EXPECT_EQ(legacy_index_reads(), 1u);
  EXPECT_TRUE(device.config("acct:legacy_index").value_or("").starts_with("sin-lista:"));
  pass_time({loop.get()}, 21'598s);
  EXPECT_EQ(legacy_index_reads(), 1u);
  pass_time({loop.get()}, 10s);
  EXPECT_EQ(legacy_index_reads(), 2u);

  stop->fire();
  EXPECT_TRUE(loop->poll());
}

TEST_F(AccountLoopWiringTest, TheReplicaOfAnotherAccountIsNeverLoaded) {
  node("http://nodo");
  auto& device = this->device();
  ASSERT_TRUE(device.replica->write("profile/name", to_bytes("Otra cuenta")));
  ASSERT_TRUE(core::set_config(*device.store, "acct:account", std::string(76, 'e')));
  install_account_switch_check(*device.service);
  EXPECT_FALSE(device.service->account_replica().value("profile/name"))
      << "the switch check runs before the first load and discards the other account's state";
  EXPECT_NE(device.config("acct:account"), std::string(76, 'e'));
}

}  // namespace
}  // namespace corvetail::app::pchat
