/*
 * Runs the commands behind the network views and compares their JSON answers with the state they
 * read. The answers draw on the account folder and store, on records held in env.state, and on
 * questions sent through the command queue to the network task. AnsweringNetworkTask takes the
 * other end of that queue on its own thread when a test calls answer_from_network; otherwise the
 * questions go unanswered and the peer count falls back to zero. Because answer_from_network
 * replaces env, a test that needs both calls it before start_account.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "app/commands/network/network_command_bodies.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "core/store/groups.hpp"
#include "p2p/util/short_id.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;

/// Stands in for the network task: answers the connected peers and the listen addresses from
/// its own thread and drops every other command.
class AnsweringNetworkTask {
 public:
  // Polls with try_recv and a short sleep, so the loop notices stop_ soon even when no command
  // arrives. The lists stay in the lambda and are sent as they are for each question, so repeated
  // questions get the same answer.
  AnsweringNetworkTask(p2p::Receiver<SwarmCommand> commands, std::vector<p2p::PeerId> peers,
                       std::vector<std::string> listening)
      : thread_([this, commands = std::move(commands), peers = std::move(peers),
                 listening = std::move(listening)]() mutable {
          while (!stop_) {
            auto command = commands.try_recv();
            if (!command) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
              continue;
            }
            if (auto* asked = std::get_if<command::GetConnectedPeers>(&command->value)) asked->reply.send(peers);
            if (auto* asked = std::get_if<command::GetListenAddresses>(&command->value)) asked->reply.send(listening);
          }
        }) {}
  // The flag must be set before the join, or the loop would not end. The join itself is needed
  // because a std::thread destroyed while joinable terminates the program.
  ~AnsweringNetworkTask() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_, so it is initialised when the new thread first reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NetworkViewTest : public testing::CommandTest {
 protected:
  /// The state's queue leads to `network`, which answers with these peers and addresses.
  void answer_from_network(std::vector<p2p::PeerId> peers, std::vector<std::string> listening) {
    auto [tx, rx] = p2p::channel<SwarmCommand>(8);
    env = CommandEnv{AppState(tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
    // Built in place because its thread captures this; the object must not move while the thread
    // runs.
    network.emplace(std::move(rx), std::move(peers), std::move(listening));
  }

  void add_group(const std::string& id) {
    core::Group group;
    group.id = id;
    group.name = "Grupo " + id;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }

  std::optional<AnsweringNetworkTask> network;
};

TEST_F(NetworkViewTest, NodeInfoNamesTheNodeItsPeersListenersAndGroups) {
  const auto peers = std::vector{p2p::PeerId::random(), p2p::PeerId::random()};
  answer_from_network(peers, {"/ip4/127.0.0.1/tcp/4001", "/ip6/::1/udp/4001/quic-v1"});
  start_account();
  ASSERT_TRUE(env.state.account->save_display_name("Ana"));
  add_group("g1");
  add_group("g2");

  const auto info = answer_json(get_node_info);
  const std::string peer_text = own_peer.to_base58();
  EXPECT_EQ(info["peer_id"], peer_text);
  EXPECT_EQ(info["peer_id_short"], peer_text.substr(0, 8) + "..." + peer_text.substr(peer_text.size() - 6));
  EXPECT_EQ(info["display_name"], "Ana");
  EXPECT_EQ(info["connected_peers"], 2);
  EXPECT_EQ(info["listeners"], json::array({"/ip4/127.0.0.1/tcp/4001", "/ip6/::1/udp/4001/quic-v1"}));
  EXPECT_EQ(info["groups_count"], 2);
  // The value changes with the build, so only its shape is checked, from a four-digit year down to
  // the minutes.
  EXPECT_TRUE(std::regex_match(info["build_timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")))
      << info["build_timestamp"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  // The seven keys are those checked above, so a field added to the answer fails here.
  EXPECT_EQ(keys.size(), 7u);
}

// The fixture's queue has no receiver: the questions are dropped, which is no failure.
TEST_F(NetworkViewTest, NodeInfoAnswersWhenTheNetworkTaskDropsItsQuestions) {
  start_account();
  const auto info = answer_json(get_node_info);
  EXPECT_EQ(info["connected_peers"], 0);
  EXPECT_EQ(info["listeners"], json::array());
  EXPECT_EQ(info["groups_count"], 0);
}

TEST_F(NetworkViewTest, NodeInfoFailsWithTheStoreError) {
  start_account();
  // Leaves the account running but makes the group count fail; the error has to reach the caller
  // and name the missing table.
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE groups"));
  const auto answer = call(get_node_info);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("groups"), std::string::npos) << answer.error();
}

TEST_F(NetworkViewTest, PeersAreTheConnectedOnesInTheNetworkTasksOrder) {
  auto peers = std::vector{p2p::PeerId::random(), p2p::PeerId::random(), p2p::PeerId::random()};
  std::sort(peers.begin(), peers.end());
  // Swapping the ends of three sorted ids leaves them in descending order, so an answer sorted by
  // id would differ from the expected one. Without this the random ids could happen to be sorted
  // already.
  std::swap(peers[0], peers[2]);
  answer_from_network(peers, {});
  const auto listed = answer_json(get_peers);
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const auto text = peers[i].to_base58();
    EXPECT_EQ(listed[i], json({{"peer_id", text}, {"short_id", short_id(text)}}));
  }
}

TEST_F(NetworkViewTest, NetworkStatusListsTheNodeListByHostAsPending) {
  start_account();
  std::ofstream(account_folder / kNerveNodesFile) << "http://10.0.0.5:8080/\r\nhttps://10.0.0.5:9090\n\nnerve.example.org\n";
  swarm_task::set_connection_status(*env.state.connection_status, "Circuit Relay v2", "ok", "Conectado a relay server");
  env.state.connection_status->record.relay_active = true;
  const auto status = answer_json(get_network_status);
  EXPECT_EQ(status["strategies"], json::parse(R"([{"name":"Circuit Relay v2","status":"ok","detail":"Conectado a relay server"}])"))
      << "the network task's record is what the settings see";
  EXPECT_EQ(status["relay_active"], true);
  EXPECT_EQ(status["ip_stack"], "Detectando...");
  EXPECT_EQ(status["nerve_entries"], json::parse(R"([{"url":"10.0.0.5","status":"pending"},
                                                     {"url":"nerve.example.org","status":"pending"}])"));
  EXPECT_EQ(status["mdns_entries"], json::array());
  EXPECT_EQ(status.size(), 19u);
}

TEST_F(NetworkViewTest, NostrStatusAndTotalsAreEmptyWithoutTheirSources) {
  EXPECT_EQ(answer_json(get_nostr_status),
            json::parse(R"({"connected_relays":0,"peers_discovered":0,"last_announce":0,"relays":[]})"));
  EXPECT_EQ(answer_json(get_network_stats), json::parse(R"({"total_groups":0,"total_messages":0,"timestamp":0})"));
}

// The totals are the registry's fresh reports: replicas divided out, the newest timestamp.
TEST_F(NetworkViewTest, TotalsComeFromTheFreshNerveReportsHeard) {
  // The manual timer does not advance by itself, so the ages below are exact.
  const auto now = env.state.timers->now();
  auto report = [](std::string id, std::vector<std::string> groups, std::int64_t messages, std::int64_t timestamp,
                   p2p::Instant received) {
    core::NetworkStats stats;
    stats.nerve_id = std::move(id);
    stats.group_ids = std::move(groups);
    stats.total_messages = messages;
    stats.timestamp = timestamp;
    return NerveReport{std::move(stats), received};
  };
  env.state.nerve_stats->insert(report("nerve-a", {"g1", "g2"}, 10, 1'700'000'100, now));
  env.state.nerve_stats->insert(report("nerve-b", {"g2", "g3"}, 8, 1'700'000'050, now - std::chrono::seconds(900)));
  // One second past the limit, where 900 is still within it. Groups g1, g2 and g3 make 3, and (10
  // + 8) / 3 makes 6 messages; counting this report would give 4 groups, 206 messages and its
  // later timestamp.
  env.state.nerve_stats->insert(report("nerve-c", {"g4"}, 600, 1'800'000'000, now - std::chrono::seconds(901)));
  EXPECT_EQ(answer_json(get_network_stats),
            json::parse(R"({"total_groups":3,"total_messages":6,"timestamp":1700000100})"))
      << "nerve-c's report is older than 15 minutes";
}

}  // namespace
}  // namespace corvetail::app
