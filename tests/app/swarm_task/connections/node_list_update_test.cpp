// Rewrites of one node-list file from many tasks at once, and the cleaning read of the known
// peers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/node_lists/node_files.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

// A file that cannot be opened yields an empty string, so a missing file shows up as wrong
// content, not as an error of its own. Binary mode keeps the line ends as they are on disk.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NodeListUpdate, ConcurrentRewritesLoseNoLine) {
  corvetail::testing::TempFolder folder;
  const auto file = folder.path() / "nerve_nodes.txt";
  std::vector<std::thread> writers;
  // Eight writers with 25 rounds each make 200 distinct lines. If a rewrite started from lines
  // read before another thread's rewrite landed, it would drop that thread's line and the count
  // below would fall short of 200.
  for (int writer = 0; writer < 8; ++writer) {
    // The writer number is captured by value because the loop variable changes while the threads
    // run; file is shared by reference and outlives them through the joins.
    writers.emplace_back([&, writer] {
      for (int i = 0; i < 25; ++i) {
        update_node_list(file, [&](std::vector<std::string>& lines) {
          lines.push_back("http://n" + std::to_string(writer) + "-" + std::to_string(i) + ":1");
          return true;
        });
      }
    });
  }
  for (auto& thread : writers) thread.join();
  std::istringstream lines(read_all(file));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  EXPECT_EQ(count, 200u);
}

TEST(NodeListUpdate, KnownPeersAreCleanedOnRead) {
  corvetail::testing::TempFolder folder;
  const auto file = folder.path() / "known_peers.txt";
  const std::string peer = "12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm";
  const std::uint64_t now = 2'000'000'000;
  const auto at = [&](std::uint64_t seconds) { return std::to_string(seconds) + "|"; };
  const std::string direct = "/ip4/203.0.113.1/tcp/4001/p2p/" + peer;
  // The age limit is inclusive: 604,800 s (seven days) stays, 604,801 s goes. A stamp in the
  // future, one too long for 64 bits and a missing one all keep their address. The line with the
  // plus sign and private address goes, as does the circuit with a broken target; with the expired
  // line that makes three purged and five kept. A repeated peer suffix is cut to one.
  std::ofstream(file) << at(now - 604'800) << direct << "\n"
                      << at(now - 604'801) << "/ip4/203.0.113.2/tcp/1/p2p/" + peer << "\n"
                      << at(now + 50) << "/ip4/203.0.113.3/tcp/1/p2p/" + peer << "\n"
                      << "+" << at(now) << "/ip4/192.168.0.2/tcp/1/p2p/" + peer << "\n"
                      << std::string(21, '1') << "|/ip4/203.0.113.4/tcp/1/p2p/" + peer << "\n"
                      << at(now) << "/ip4/203.0.113.5/tcp/1/p2p/" << peer << "/p2p/" << peer << "/p2p/" << peer << "\n"
                      << at(now) << "/ip4/203.0.113.6/tcp/1/p2p/" << peer << "/p2p/" << peer << "/p2p-circuit/p2p/x\n"
                      << "/ip4/203.0.113.7/tcp/1/p2p/" + peer << "\n";
  p2p::testing::LogCapture log;
  const auto addresses = load_known_peers(file, now);
  EXPECT_EQ(addresses, (std::vector<std::string>{direct, "/ip4/203.0.113.3/tcp/1/p2p/" + peer,
                                                 "/ip4/203.0.113.4/tcp/1/p2p/" + peer,
                                                 "/ip4/203.0.113.5/tcp/1/p2p/" + peer, "/ip4/203.0.113.7/tcp/1/p2p/" + peer}));
  EXPECT_EQ(log.lines_with("[PEER-TTL] Purged 3 stale/malformed peers, 5 remaining after normalisation").size(), 1u);
  // The shortened address is also written back to the file, not just returned.
  EXPECT_NE(read_all(file).find(at(now) + "/ip4/203.0.113.5/tcp/1/p2p/" + peer + "\n"), std::string::npos);
  const auto written = read_all(file);
  // A second read at the same instant finds clean lines, so both the file and the count of log
  // lines stay as they were.
  EXPECT_EQ(load_known_peers(file, now), addresses);
  EXPECT_EQ(read_all(file), written) << "nothing to change: not rewritten";
  EXPECT_EQ(log.lines_with("[PEER-TTL]").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
