// Three real nodes over loopback: two offer the Nerve sync protocol, so the third takes them
// for Nerve nodes when they identify, and its smart pin of three content ids sends each one to
// both. Every request reaches its Nerve: each answers it (a desktop program keeps no pins for
// others and refuses), and the asker logs the answer with the answering node's id.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

core::NodeFlags nerve_flags() {
  auto flags = core::desktop_node_flags();
  flags.nerve_sync = true;
  return flags;
}

TEST(SmartPinNodes, ThreePinsReachEachOfTwoNerves) {
  LoopbackDialsAllowed loopback_dials;
  p2p::testing::LogCapture log;
  // Three nodes' debug lines would push the answers out of the capture's last thousand lines.
  spdlog::default_logger()->set_level(spdlog::level::info);
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();

  Node nerve_b(io, timers, {}, nerve_flags());
  Node nerve_c(io, timers, {}, nerve_flags());
  ASSERT_TRUE(run_until(io, [&] { return nerve_b.tcp_address() && nerve_c.tcp_address(); }));
  Node a(io, timers,
         {*nerve_b.tcp_address() + "/p2p/" + nerve_b.peer.to_base58(),
          *nerve_c.tcp_address() + "/p2p/" + nerve_c.peer.to_base58()});
  ASSERT_TRUE(run_until(io, [&] { return a.events->payloads("nerve-discovered").size() == 2; }));

  a.send(SwarmCommand{command::SmartPin{{{"cid-1", 0}, {"cid-2", 1}, {"cid-3", 4}}}});
  const auto answers_from = [&](const Node& nerve) {
    return log.lines_with("[SMART-PIN] Nerve " + nerve.peer.to_base58() + " responded: Rejected").size();
  };
  ASSERT_TRUE(run_until(io, [&] { return answers_from(nerve_b) + answers_from(nerve_c) >= 6; }));
  EXPECT_EQ(log.lines_with("[SMART-PIN] Sent 6 pin requests (3 CIDs x 2 nerves)").size(), 1u);
  EXPECT_EQ(answers_from(nerve_b), 3u);
  EXPECT_EQ(answers_from(nerve_c), 3u);
  EXPECT_TRUE(log.lines_with("[SMART-PIN] Pin request to").empty());  // none failed

  a.task->stop();
  nerve_b.task->stop();
  nerve_c.task->stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app
