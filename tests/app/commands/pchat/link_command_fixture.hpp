/*
 * Prepares tests that run commands against a started account, with scripted nodes and manual
 * timers behind the private-chat service. Events travel two ways: commands emit through env.events
 * into KeptLinkEvents, and the service emits into pchat_env->events, so a test has to look at the
 * right one.
 */
#pragma once
// A running account whose application state holds a private-chat service over the account's
// store and identity, with the interface's events kept for the test to read.
#include <mutex>

#include "app/pchat/service/pchat_service.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::testing {

class KeptLinkEvents final : public InterfaceEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event) + " " + payload_json);
  }
  // Hands over the events and empties the list in one locked step, so each call returns what came
  // since the previous one.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class PchatLinkCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    start_account();
    pchat_env = std::make_shared<pchat::testing::TestEnv>(store);
    // The account must already be running, since its key becomes the identity the service is built
    // with.
    pchat_env->identity = env.state.account->running()->keypair;
    env.state.pchat_service = std::make_shared<pchat::PchatService>(
        pchat_env, nodes.transport(timers), pchat::PchatServiceConfig{std::nullopt, 10, pchat::kServiceRetryPolicy});
    env.events = events;
  }
  pchat::PchatService& service() { return *env.state.pchat_service; }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  pchat::testing::ScriptedNodes nodes;
  std::shared_ptr<pchat::testing::TestEnv> pchat_env;
  std::shared_ptr<KeptLinkEvents> events = std::make_shared<KeptLinkEvents>();
};

}  // namespace corvetail::app::testing
