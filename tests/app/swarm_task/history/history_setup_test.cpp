// The history exchange as the node builds it: the page server knows the node's nerves among
// its requesters, and the comparisons' store work goes to the node's blocking pool.
#include "app/swarm_task/history/history_setup.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::swarm_task {
namespace {

TEST(NodeHistoryExchange, ServesWithTheNodesNervesAndComparesOnItsBlockingPool) {
  const auto nerve = p2p::PeerId::random();
  const auto other = p2p::PeerId::random();
  SwarmTaskContext context;
  int pooled = 0;
  context.spawn = [&pooled](std::function<void()> job) {
    ++pooled;
    job();
  };
  auto exchange = node_history_exchange(
      context, other, std::make_shared<p2p::ManualTimerSource>(), [](const p2p::PeerId&) { return true; },
      std::make_shared<NodeHistoryHost>(NodeHistoryHostParts{}),
      [nerve](const p2p::PeerId& peer) { return peer == nerve; }, ComparisonPorts{}, [] {});
  const auto& setup = exchange->setup();
  EXPECT_TRUE(setup.facts.is_nerve(nerve));
  EXPECT_FALSE(setup.facts.is_nerve(other));
  setup.comparisons.spawn_blocking([] {});
  EXPECT_EQ(pooled, 1);
  EXPECT_EQ(setup.comparisons.saves, setup.saves) << "fetched rows go to the exchange's own saver";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
