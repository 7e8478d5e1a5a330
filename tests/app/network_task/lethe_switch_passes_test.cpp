// The Lethe role switched on while a node runs, through its network task on the hand-driven
// clock: each switch brings one scan of the stored media 1 s later and nothing after it, so
// however often the role is switched on, one scan comes back every 30 minutes.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

TEST(LetheSwitchPasses, FiveSwitchesGiveFiveOnePassScansAndStillOnePeriodicScan) {
  p2p::testing::LogCapture log(spdlog::level::info);
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  Node node(io, timers, {}, core::desktop_node_flags(),
            [](swarm_task::SwarmTaskContext& context) { context.lethe.settings->set({true, 0, {}}); });
  ASSERT_TRUE(run_until(io, [&] { return node.tcp_address().has_value(); }));
  const auto scans = [&] { return log.lines_with("[LETHE-BOOTSTRAP] local scan complete").size(); };
  // Everything the clock made due runs before the count is read.
  const auto advance = [&](p2p::Duration by) {
    for (p2p::Duration moved{}; moved < by; moved += 1s) {
      timers->advance(1s);
      for (int round = 0; round < 5; ++round) io.poll();
    }
  };

  for (int i = 0; i < 5; ++i) node.send(SwarmCommand{command::StartLethePasses{}});
  for (int round = 0; round < 20; ++round) io.poll();
  EXPECT_EQ(scans(), 0u) << "a switch's scan waits 1 s";
  advance(1s);
  EXPECT_EQ(scans(), 5u) << "one scan for each switch";
  advance(28s);
  EXPECT_EQ(scans(), 5u);
  advance(1s);
  EXPECT_EQ(scans(), 6u) << "the periodic scan's first pass, 30 s after start";
  advance(1800s);
  EXPECT_EQ(scans(), 7u) << "30 minutes later only the periodic scan comes back";

  node.task->stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app
