#pragma once
// Two devices of one account, each a private-chat service over its own real store: a change
// on one is projected into its replica, its records are merged into the other's replica as a
// sync pass would (saved with their pending marks) and applied there to the store.
#include <gtest/gtest.h>

#include <memory>

#include "app/pchat/account/apply/account_apply.hpp"
#include "app/pchat/account/projection/account_projection.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/settings.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::pchat::testing {

struct ApplyingDevice {
  explicit ApplyingDevice(const p2p::Keypair& identity) {
    store = core::open_store(folder.path() / "db").value();
    env = std::make_shared<TestEnv>(store);
    env->identity = identity;
    service = std::make_shared<PchatService>(env, nodes.transport(timers),
                                             PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
  }

  /// One change flush: the queued keys projected, the requeued ones queued again.
  ProjectionOutcome project() {
    auto batch = core::take_acct_changes(*store, 500).value();
    const auto pending_list = core::list_acct_apply_pending(*store).value();
    const AcctKeySet pending(pending_list.begin(), pending_list.end());
    auto outcome = project_changed_keys(*service, batch, pending);
    EXPECT_TRUE(core::note_acct_change(*store, outcome.requeue));
    EXPECT_TRUE(core::clear_acct_inflight(*store, batch));
    return outcome;
  }

  /// Takes every record of `other`'s replica as a sync pass reading its pages would, and
  /// applies what was taken.
  AccountApplyResult receive_from(ApplyingDevice& other) {
    core::AcctMap read;
    const auto records = other.service->account_replica().snapshot().value();
    for (const auto& [key, record] : records) read.records[key] = record;
    EXPECT_TRUE(service->account_replica().save_read_state(read, std::nullopt));
    return apply_pending();
  }

  AccountApplyResult apply_pending() {
    AccountApplyResult result;
    auto keep = [](std::shared_ptr<PchatService> service, AccountApplyResult& out) -> p2p::Task<void> {
      out = co_await apply_account_records(std::move(service));
    };
    app::testing::TaskDriver driver(timers, p2p::boxed(keep(service, result)));
    for (int polls = 0; polls < 1'000 && !driver.done(); ++polls) driver.poll();
    EXPECT_TRUE(driver.done()) << "the apply never ended";
    return result;
  }

  std::optional<std::string> setting(std::string_view key) { return core::get_config(*store, key).value(); }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  ScriptedNodes nodes;
  std::shared_ptr<TestEnv> env;
  std::shared_ptr<PchatService> service;
};

/// Devices A and B of one account.
class TwoDevicesTest : public ::testing::Test {
 protected:
  p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  ApplyingDevice a{identity};
  ApplyingDevice b{identity};
};

}  // namespace corvetail::app::pchat::testing
