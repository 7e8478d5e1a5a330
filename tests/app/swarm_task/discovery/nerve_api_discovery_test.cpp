// A Nerve node's HTTP API is looked for only at the IP it is connected from, and counts only
// when its health answer names the same peer id.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/swarm_task/discovery/nerve_api_discovery.hpp"
#include "app/commands/network/nerve_network.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/local_https_server.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using app::testing::LocalHttpsServer;

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NerveAgentFields, ReadsHostAndPortPieces) {
  struct Case {
    const char* agent;
    NerveAgentFields fields;
  };
  const Case cases[] = {
      {"nerve/1.0|hostname=203.0.113.9|api_port=8080", {"203.0.113.9", 8080}},
      {"nerve/1.0|hostname=203.0.113.9|api_port=x", {"203.0.113.9", std::nullopt}},
      {"nerve/1.0|api_port=8080", {std::nullopt, 8080}},
      {"nerve/1.0|api_port=99999", {std::nullopt, std::nullopt}},
      {"hostname=aa|hostname=bbb", {"bbb", std::nullopt}},
      {"nerve", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_nerve_agent(c.agent), c.fields) << c.agent;
  EXPECT_EQ(nerve_api_url("2001:db8::1", 80), "http://[2001:db8::1]:80");
}

class NerveApiDiscoveryTest : public ::testing::Test {
 protected:
  bool run(const LocalHttpsServer& server) {
    const auto port = static_cast<std::uint16_t>(std::stoi(server.host_port().substr(10)));
    NerveApiProbe probe{"127.0.0.1", port, peer, folder.path(), alive, events, {}, nerve_list};
    app::testing::TaskDriver task(timers, p2p::boxed(discover_nerve_api(std::move(probe))));
    return task.poll_until_done();
  }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<AliveNerveUrls> alive = std::make_shared<AliveNerveUrls>();
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  p2p::PeerId peer = testing::new_peer();
  std::shared_ptr<NerveList> nerve_list = std::make_shared<NerveList>();
};

TEST_F(NerveApiDiscoveryTest, AnApiNamingThePeerIsRecordedAndAnnounced) {
  std::ofstream(folder.path() / kNerveNodesFile) << "http://198.51.100.3:30001\n";
  LocalHttpsServer nerve({{"/health", "{\"peer_id\":\"" + peer.to_base58() + "\"}"}}, LocalHttpsServer::Scheme::Http);
  ASSERT_TRUE(run(nerve));
  const auto url = "http://" + nerve.host_port();
  EXPECT_EQ(read_all(folder.path() / kNerveNodesFile), "http://198.51.100.3:30001\n" + url);
  EXPECT_TRUE(alive->urls.contains(url));
  EXPECT_EQ(events->payloads("nerve-discovered"), std::vector<std::string>{"1"});

  ASSERT_TRUE(run(nerve));
  EXPECT_EQ(events->payloads("nerve-discovered").size(), 1u) << "an address already listed is not probed or announced";
}

TEST_F(NerveApiDiscoveryTest, AnApiNamingAnotherPeerOrFailingIsNotRecorded) {
  LocalHttpsServer impostor({{"/health", "{\"peer_id\":\"" + testing::new_peer().to_base58() + "\"}"}},
                            LocalHttpsServer::Scheme::Http);
  LocalHttpsServer sick({{"/other", "x"}}, LocalHttpsServer::Scheme::Http);
  ASSERT_TRUE(run(impostor));
  ASSERT_TRUE(run(sick));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / kNerveNodesFile));
  EXPECT_TRUE(alive->urls.empty());
  EXPECT_TRUE(events->events().empty());
}

// The Nerve view lists an identified Nerve with the address its API was found at while the peer
// is connected; once it stops, its entry shows it not connected and the view leaves it out.
TEST_F(NerveApiDiscoveryTest, AFoundApiShowsInTheNerveViewWhileItsPeerIsConnected) {
  LocalHttpsServer nerve({{"/health", "{\"peer_id\":\"" + peer.to_base58() + "\"}"}}, LocalHttpsServer::Scheme::Http);
  ASSERT_TRUE(nerve_list->add_identified(peer));
  ASSERT_TRUE(run(nerve));
  const auto url = "http://" + nerve.host_port();
  const auto view = [&](std::set<p2p::PeerId> connected) {
    NerveNetworkSources sources;
    sources.nerve_peers = {peer};
    sources.identified = nerve_list->entries(connected);
    sources.connected = std::move(connected);
    return nerve_network(std::move(sources), {}, p2p::Instant{});
  };
  const auto running = view({peer});
  ASSERT_EQ(running.nerves.size(), 1u);
  EXPECT_EQ(running.nerves[0].api_url, url);
  EXPECT_TRUE(running.nerves[0].connected);

  const auto stopped = nerve_list->entries({});
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].api_url, url);
  EXPECT_FALSE(stopped[0].connected);
  EXPECT_TRUE(view({}).nerves.empty());

  // An address already in the node list is not probed again, and the entry still learns it.
  auto again = std::make_shared<NerveList>();
  again->add_identified(peer);
  nerve_list = again;
  ASSERT_TRUE(run(nerve));
  EXPECT_EQ(again->entries({peer})[0].api_url, url);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
