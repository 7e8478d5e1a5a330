#pragma once
// Devices of one account on the inbox node's own keeping rules, on the hand-driven clock: each
// device is a private-chat service over a store of its own, all with the same identity (as
// after a restore from the recovery phrase), sharing the in-process nodes the test names.
// A node the test makes silent does not answer.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/account_object_seal.hpp"
#include "core/store/account_replica_slot.hpp"
#include "core/store/settings.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/pchat/requests/in_process_inbox_node.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app::pchat::testing {

template <class T>
p2p::Task<void> keep_task_result(p2p::Task<T> task, std::optional<T>& out) {
  out = co_await std::move(task);
}

struct AccountDevice {
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<TestEnv> env;
  std::shared_ptr<PchatService> service;
  std::unique_ptr<core::AccountReplicaSlot> replica;

  std::optional<std::string> config(const std::string& key) { return core::get_config(*store, key).value(); }
};

class AccountNodes {
 public:
  AccountNodes() = default;

  InProcessInboxNode& node(const std::string& name) {
    auto& slot = nodes_[name];
    if (!slot) slot = std::make_unique<InProcessInboxNode>([this] { return now; }, timers);
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    return *slot;
  }
  /// Every named node, in naming order.
  const std::vector<std::string>& names() const { return names_; }

  /// A new device of the account, offered every node named so far.
  AccountDevice& device() {
    auto& made = *devices_.emplace_back(std::make_unique<AccountDevice>());
    made.store = core::open_store(made.folder.path() / "db").value();
    made.env = std::make_shared<TestEnv>(made.store);
    made.env->identity = identity;
    made.env->now = now;
    NodeTransport transport;
    transport.timers = timers;
    transport.http = [this](std::string node, NodeRequest request) {
      requests.emplace_back(node, request);
      if (before_answer) before_answer(node, request);
      if (!nodes_.contains(node) || silent.contains(node)) {
        return p2p::ready_future<NodeCallResult>(tl::unexpected(NodeCallError{NodeCallError::Timeout{}}));
      }
      return p2p::ready_future<NodeCallResult>(nodes_.at(node)->answer(request));
    };
    PchatServiceConfig config{std::nullopt, 10, kServiceRetryPolicy};
    made.service = std::make_shared<PchatService>(made.env, std::move(transport), config);
    made.env->relays = names_;
    for (const auto& name : names_) made.service->mark_node_inbox(name, true);
    made.replica = std::make_unique<core::AccountReplicaSlot>(*made.store, [env = made.env] { return env->now; });
    return made;
  }

  /// Offers `device` the node `name` as well (named first with `node`).
  void offer(AccountDevice& device, const std::string& name) {
    node(name);
    device.env->relays.push_back(name);
    device.service->mark_node_inbox(name, true);
  }

  /// Moves every clock: the nodes', the devices' and the hand-driven one.
  void advance(std::chrono::seconds by) {
    now += by.count();
    for (auto& device : devices_) device->env->now = now;
    timers->advance(by);
  }

  template <class T>
  T run(p2p::Task<T> task) {
    std::optional<T> out;
    app::testing::TaskDriver driver(timers, p2p::boxed(keep_task_result(std::move(task), out)));
    for (int turn = 0; turn < 10'000 && !driver.poll(); ++turn) {
    }
    EXPECT_TRUE(out) << "the task did not end";
    return out ? std::move(*out) : T{};
  }

  core::PchatSecret secret() const { return core::pchat_identity_secret(identity); }
  core::AccountStateKey state_key() const { return core::derive_account_state_key(secret()); }
  core::AccountSigningKey object_key(core::AccountKeyKind kind, std::uint32_t index = 0) const {
    return core::derive_account_signing_key(secret(), kind, index);
  }

  p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  std::int64_t now = 1'700'000'000;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::set<std::string> silent;
  /// Run before a node answers (a test moves the clock there, or lets another device act).
  std::function<void(const std::string& node, const NodeRequest& request)> before_answer;
  std::vector<std::pair<std::string, NodeRequest>> requests;

 private:
  std::map<std::string, std::unique_ptr<InProcessInboxNode>> nodes_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<AccountDevice>> devices_;
};

}  // namespace corvetail::app::pchat::testing
