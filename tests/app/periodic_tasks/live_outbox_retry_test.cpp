// The live outbox's follow-up on the hand-driven clock: silent while nothing waits, a flush
// asked every 60 s while something does, or while rows of sends gossip took wait to settle.
#include "app/periodic_tasks/live_outbox_retry.hpp"

#include <gtest/gtest.h>

#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

std::size_t flushes_queued(SwarmCommandReceiver& commands) {
  std::size_t count = 0;
  while (auto command = commands.try_recv()) count += std::holds_alternative<command::FlushLiveOutbox>(command->value);
  return count;
}

TEST(LiveOutboxRetryTest, AFlushIsAskedEveryMinuteOnlyWhileSendsWait) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto outbox = std::make_shared<swarm_task::LiveOutbox>();
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  testing::TaskDriver driver(timers, p2p::boxed(live_outbox_retry_task(timers, outbox, tx)));
  driver.advance(180s, 1s);
  EXPECT_EQ(flushes_queued(rx), 0u) << "nothing waits: no command";

  outbox->enqueue("crvt3/group/chat", LiveAudience::PrivateChat, "envio", Bytes{1}, 1);
  driver.advance(59s, 1s);
  EXPECT_EQ(flushes_queued(rx), 0u);
  driver.advance(1s, 1s);
  EXPECT_EQ(flushes_queued(rx), 1u);
  driver.advance(120s, 1s);
  EXPECT_EQ(flushes_queued(rx), 2u);
}

// Nothing waits, but a send gossip took still has its row: a flush comes to delete it once it
// settled, and none after that.
TEST(LiveOutboxRetryTest, AFlushIsAskedWhileTakenRowsWaitToSettle) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto outbox = std::make_shared<swarm_task::LiveOutbox>(swarm_task::LiveOutboxLimits{}, [timers] { return timers->now(); });
  swarm_task::testing::FakeGossip gossip;
  gossip.listeners.insert("crvt3/group/g");
  ASSERT_EQ(outbox->publish(gossip, "crvt3/group/g", LiveAudience::Group, "envio", Bytes{1}, 1),
            swarm_task::LiveOutcome::Published);
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  testing::TaskDriver driver(timers, p2p::boxed(live_outbox_retry_task(timers, outbox, tx)));
  driver.advance(60s, 1s);
  EXPECT_EQ(flushes_queued(rx), 1u);
  outbox->settle();
  EXPECT_EQ(outbox->settling(), 0u);
  driver.advance(60s, 1s);
  EXPECT_EQ(flushes_queued(rx), 0u);
}

}  // namespace
}  // namespace corvetail::app
