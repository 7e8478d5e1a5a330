// The rendezvous loop on the hand-driven clock, its commands answered by the test: what a tick
// dials, in which order, within which budget, and what it leaves alone.
#include "app/downloads/download_parts.hpp"
#include "app/net_discovery/rendezvous_loop.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::net_discovery {
namespace {

using namespace std::chrono_literals;
using app::testing::TaskDriver;

class RendezvousLoopTest : public ::testing::Test {
 protected:
  RendezvousParts parts() {
    return {folder.path(), state, trusted, nerves, dead, lethe, [] { return std::optional<std::uint64_t>(1'800'000'000); }};
  }
  std::string known(const p2p::PeerId& peer, int port) {
    return "/ip4/203.0.113." + std::to_string(port % 200) + "/tcp/" + std::to_string(port) + "/p2p/" + peer.to_base58();
  }
  void save_known(const std::vector<std::string>& addresses) {
    std::ofstream out(folder.path() / "known_peers.txt");
    for (const auto& address : addresses) out << "1800000000|" << address << "\n";
  }
  /// Answers the connected-peer questions and collects the dials of one pass.
  std::vector<std::string> serve(TaskDriver& task) {
    std::vector<std::string> dials;
    for (int round = 0; round < 100; ++round) {
      auto command = queue.second.try_recv();
      if (!command) break;
      if (auto* asked = std::get_if<command::GetConnectedPeers>(&command->value)) {
        (void)asked->reply.send(connected);
      } else if (auto* dial = std::get_if<command::Dial>(&command->value)) {
        dials.push_back(dial->address.to_string());
      } else if (auto* by_id = std::get_if<command::DialPeerId>(&command->value)) {
        dials.push_back("id:" + by_id->peer.to_base58());
      }
      task.poll();
    }
    return dials;
  }
  std::vector<std::string> tick(TaskDriver& task, p2p::Duration wait) {
    task.advance(wait);
    return serve(task);
  }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(1024);
  AppState state{queue.first, timers, downloads::make_download_parts};
  std::shared_ptr<SharedPeerSet> trusted = std::make_shared<SharedPeerSet>();
  std::shared_ptr<SharedPeerSet> nerves = std::make_shared<SharedPeerSet>();
  std::shared_ptr<swarm_task::PeerHealthTable> dead = std::make_shared<swarm_task::PeerHealthTable>();
  std::shared_ptr<swarm_task::LetheRegistry> lethe = std::make_shared<swarm_task::LetheRegistry>();
  std::vector<p2p::PeerId> connected;
  p2p::testing::LogCapture log;
};

TEST_F(RendezvousLoopTest, KnownPeersThenTargetsWithBackOffAndSkips) {
  const auto saved = p2p::PeerId::random();
  const auto online = p2p::PeerId::random();
  const auto nerve = p2p::PeerId::random();
  nerves->insert(nerve);
  connected = {online};
  save_known({known(saved, 4001), known(saved, 4002), known(online, 4003), known(nerve, 4004)});
  auto [targets_tx, targets_rx] = p2p::unbounded_channel<p2p::PeerId>();
  const auto gossiper = p2p::PeerId::random();
  TaskDriver task(timers, p2p::boxed(run_rendezvous_loop(parts(), std::move(targets_rx))));
  ASSERT_TRUE(targets_tx.try_send(gossiper));
  task.poll();
  EXPECT_TRUE(tick(task, 4900ms).empty()) << "nothing before 5 s";
  EXPECT_EQ(tick(task, 100ms), (std::vector<std::string>{known(saved, 4001), "id:" + gossiper.to_base58()}));
  EXPECT_EQ(log.lines_with("[RENDEZVOUS] Tick: 1 connected, 4 saved known, 1 runtime targets → fired 2 dials (1 "
                           "skipped by backoff, 0 skipped dead, 2 tracked peers)")
                .size(),
            1u);
  EXPECT_TRUE(tick(task, 30s).empty()) << "within 60 s of one dial";
  EXPECT_EQ(tick(task, 30s).size(), 2u) << "60 s after the first dial";
}

TEST_F(RendezvousLoopTest, TwelveDialsATickAndKnownPeersFirst) {
  std::vector<std::string> lines;
  for (int i = 0; i < 15; ++i) lines.push_back(known(p2p::PeerId::random(), 5000 + i));
  save_known(lines);
  auto [targets_tx, targets_rx] = p2p::unbounded_channel<p2p::PeerId>();
  TaskDriver task(timers, p2p::boxed(run_rendezvous_loop(parts(), std::move(targets_rx))));
  ASSERT_TRUE(targets_tx.try_send(p2p::PeerId::random()));
  task.poll();
  const auto dials = tick(task, 5s);
  ASSERT_EQ(dials.size(), kRendezvousDialBudget);
  for (const auto& dial : dials) EXPECT_FALSE(dial.starts_with("id:"));
}

}  // namespace
}  // namespace corvetail::app::net_discovery
