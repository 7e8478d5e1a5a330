// The node's activation worker as start-up starts it, over a real store and the state's Nerve
// registry: while a Nerve node is connected and the relay memory names no node, a queued group
// waits, and it is activated once the host's relay URLs name one.
#include "app/pchat/host/activation_tasks.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "app/group_tasks/group_cards.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

class NodeActivationTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Group group;
    group.id = "g1";
    group.name = "Senderismo";
    ASSERT_TRUE(core::upsert_group(node.store(), group));
    ASSERT_TRUE(core::upsert_group_key(node.store(), group.id, std::string(64, 'a'), 1));
    start_activation_tasks(state, chat.service,
                           [this](p2p::BoxFuture<void> task) { tasks.emplace_back(timers(), std::move(task)); });
  }
  std::shared_ptr<p2p::ManualTimerSource> timers() {
    return std::static_pointer_cast<p2p::ManualTimerSource>(state.timers);
  }
  void advance(p2p::Duration total) {
    for (p2p::Duration moved{}; moved < total; moved += 100ms) {
      timers()->advance(100ms);
      for (auto& task : tasks) task.poll();
    }
  }
  std::size_t activations() { return log.lines_with("[ACCT] grupo g1 activado").size(); }

  app::testing::GroupNode node;
  AppState& state = node.env.state;
  testing::ServiceFixture chat;
  std::deque<TaskDriver> tasks;
  p2p::testing::LogCapture log;
};

TEST_F(NodeActivationTasks, AConnectedNerveKeepsAGroupWaitingUntilTheRelayUrlsNameANode) {
  ASSERT_TRUE(state.nerve_peer_ids->add(p2p::PeerId::random()));
  ASSERT_TRUE(queue_group_activation(state, "g1"));
  advance(10s);
  EXPECT_EQ(activations(), 0u);
  chat.env->relays = {"http://127.0.0.1:9"};
  advance(2s);
  EXPECT_EQ(activations(), 1u);
}

TEST_F(NodeActivationTasks, WithoutANerveNodeAGroupIsActivatedAtOnce) {
  ASSERT_TRUE(queue_group_activation(state, "g1"));
  advance(100ms);
  EXPECT_EQ(activations(), 1u);
}

}  // namespace
}  // namespace corvetail::app::pchat
