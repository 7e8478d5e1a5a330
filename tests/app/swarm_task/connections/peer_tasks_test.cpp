// The tasks the connection handling starts, on the hand-driven clock: the bootstrap
// reconnection loop and the known-peer persistence.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/swarm_task/connections/peer_tasks.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::new_peer;

std::string tasks_read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PeerTasksTest : public ::testing::Test {
 protected:
  QueueDial recording_dial() {
    return [this](p2p::Multiaddr address) -> p2p::BoxFuture<void> {
      dialled.push_back(address.to_string());
      return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
    };
  }
  void set_relay_active(bool active) {
    std::lock_guard lock(status->mutex);
    status->record.relay_active = active;
  }

  corvetail::testing::TempFolder folder;
  p2p::testing::LogCapture log;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  ConnectionStatusPtr status = std::make_shared<ConnectionStatus>();
  std::vector<std::string> dialled;
};

TEST_F(PeerTasksTest, ReconnectLoopDialsPublicBootstrapLinesWithGrowingPauses) {
  std::ofstream(folder.path() / kBootstrapNodesFile)
      << "/ip4/198.51.100.7/tcp/4001/p2p/" << new_peer().to_base58() << "\n/ip4/192.168.1.2/tcp/4001\nnonsense\n";
  app::testing::TaskDriver loop(timers, p2p::boxed(bootstrap_reconnect_loop(timers, folder.path(), status, recording_dial())));
  loop.advance(4900ms);
  EXPECT_TRUE(dialled.empty()) << "the first look is 5 s after the start";
  const std::vector<std::chrono::seconds> pauses = {5s, 10s, 20s, 40s, 60s, 60s};
  for (std::size_t cycle = 0; cycle < pauses.size(); ++cycle) {
    loop.advance(cycle == 0 ? 100ms : pauses[cycle]);
    EXPECT_EQ(dialled.size(), cycle + 1) << "cycle " << cycle << ": only the public line is dialled";
  }
  EXPECT_EQ(log.lines_with("(delay was 60s)").size(), 2u);
  set_relay_active(true);
  EXPECT_TRUE(loop.advance(60s));
  EXPECT_EQ(log.lines_with("Bootstrap reconnected, stopping retry loop").size(), 1u);
}

TEST_F(PeerTasksTest, ReconnectLoopEndsWithoutDialingWhenTheRelayCameBackAtOnce) {
  app::testing::TaskDriver loop(timers, p2p::boxed(bootstrap_reconnect_loop(timers, folder.path(), status, recording_dial())));
  set_relay_active(true);
  EXPECT_TRUE(loop.advance(5s));
  EXPECT_TRUE(dialled.empty());
}

TEST_F(PeerTasksTest, KnownPeerIsSavedOnlyWhenIdentifiedInTimeAndNotARelay) {
  auto relay = std::make_shared<SharedPeerSet>();
  auto desktop = std::make_shared<SharedPeerSet>();
  auto nerve = std::make_shared<SharedPeerSet>();
  const auto unix_now = [] { return std::int64_t{1700000000}; };
  const auto file = folder.path() / kKnownPeersFile;
  auto persist = [&](const p2p::PeerId& peer, std::string address) {
    return app::testing::TaskDriver(
        timers, p2p::boxed(persist_known_peer(timers, std::move(address), peer, folder.path(), relay, desktop, nerve, unix_now)));
  };

  const auto both = new_peer();
  desktop->insert(both);
  relay->insert(both);
  auto first = persist(both, "/ip4/203.0.113.5/tcp/1");
  EXPECT_TRUE(first.advance(3s));
  EXPECT_FALSE(std::filesystem::exists(file)) << "a relay server is never a known peer";

  const auto nerve_peer = new_peer();
  auto second = persist(nerve_peer, "/ip4/203.0.113.6/tcp/1/p2p/" + nerve_peer.to_base58());
  second.advance(2s);
  nerve->insert(nerve_peer);
  EXPECT_TRUE(second.advance(1s));
  EXPECT_EQ(tasks_read_all(file), "1700000000|/ip4/203.0.113.6/tcp/1/p2p/" + nerve_peer.to_base58())
      << "classified within the 3 s; the /p2p suffix once";

  const auto late = new_peer();
  auto third = persist(late, "/ip4/203.0.113.7/tcp/1");
  EXPECT_TRUE(third.advance(3s));
  desktop->insert(late);
  EXPECT_EQ(tasks_read_all(file).find(late.to_base58()), std::string::npos) << "classified too late";
}

TEST(KnownPeerLine, HasExactlyOneP2pSuffix) {
  const auto peer = new_peer();
  const auto suffix = "/p2p/" + peer.to_base58();
  EXPECT_EQ(with_one_p2p_suffix("/ip4/203.0.113.5/tcp/1", peer), "/ip4/203.0.113.5/tcp/1" + suffix);
  EXPECT_EQ(with_one_p2p_suffix("/ip4/203.0.113.5/tcp/1" + suffix + suffix, peer), "/ip4/203.0.113.5/tcp/1" + suffix);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
