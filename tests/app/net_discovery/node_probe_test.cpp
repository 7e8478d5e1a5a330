// Looking at a node from outside: the port scan for a Nerve API and the probe of an announced
// node, against canned servers on loopback, and the rules of their ranges and orders.
#include "app/net_discovery/node_probe.hpp"

#include <gtest/gtest.h>

#include "app/net_discovery/port_scan.hpp"
#include "tests/app/net_discovery/canned_server.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::net_discovery {
namespace {

using testing::CannedServer;

const std::string kPeer = "12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm";
const std::string kHealth = "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n{\"peer_id\":\"" + kPeer + "\"}";
const std::string kUpgrade = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
const std::string kMultistream = "\x13/multistream/1.0.0\n";

TEST(PortRangeTest, OnlyTwoDecimalPorts) {
  EXPECT_EQ(parse_port_range("30000-32767"), (std::pair<std::uint16_t, std::uint16_t>{30000, 32767}));
  EXPECT_EQ(parse_port_range("+1-+2"), (std::pair<std::uint16_t, std::uint16_t>{1, 2}));
  for (const char* bad : {"30000", "1-2-3", "-1-5", "1-65536", " 1-2", "1-2 ", "a-b", "-"}) {
    EXPECT_EQ(parse_port_range(bad), std::nullopt) << bad;
  }
}

TEST(PortRangeTest, ChunksOfFiveHundred) {
  EXPECT_EQ(probe_chunks(30000, 32767), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                                           {30000, 30499}, {30500, 30999}, {31000, 31499},
                                           {31500, 31999}, {32000, 32499}, {32500, 32767}}));
  EXPECT_EQ(probe_chunks(65000, 65535), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{65000, 65499}, {65500, 65535}}));
  EXPECT_TRUE(probe_chunks(10, 5).empty());
}

TEST(PortRangeTest, CandidatesNearestTheHealthPortFirst) {
  EXPECT_EQ(candidate_order({30990, 30999, 31000, 31001, 31005}, 31000),
            (std::vector<std::uint16_t>{30999, 31001, 31005, 30990}));
  EXPECT_EQ(candidate_order({3, 1, 2}, std::nullopt), (std::vector<std::uint16_t>{3, 1, 2}));
}

TEST(NodeProbeTest, MultistreamPortsBesideTheHealthEndpoint) {
  CannedServer health(31000, kHealth);
  CannedServer below(30999, kMultistream);
  CannedServer above(31001, kMultistream);
  const auto found = probe_announced_node_blocking("127.0.0.1", "30990-31010", kPeer);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].to_string(), "/ip4/127.0.0.1/tcp/30999/p2p/" + kPeer);
  EXPECT_EQ(found[1].to_string(), "/ip4/127.0.0.1/tcp/31001/p2p/" + kPeer);
}

TEST(NodeProbeTest, FallbackToPortsThatDoNotSpeakHttp) {
  CannedServer health(31000, kHealth);
  CannedServer silent(30990, "random bytes");
  CannedServer web(31005, "HTTP/1.1 404 Not Found\r\n\r\n");
  const auto found = probe_announced_node_blocking("127.0.0.1", "30980-31010", kPeer);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].to_string(), "/ip4/127.0.0.1/tcp/30990/p2p/" + kPeer);
}

TEST(NodeProbeTest, RangesWiderThanTheNodesOwnAreNotScanned) {
  p2p::testing::LogCapture log;
  CannedServer health(31000, kHealth);
  EXPECT_TRUE(probe_announced_node_blocking("127.0.0.1", "28000-31000", kPeer).empty());
  EXPECT_TRUE(log.lines_with("[NOSTR] Probe:").empty());
  EXPECT_TRUE(probe_announced_node_blocking("127.0.0.1", "31000-30000", kPeer).empty());
  EXPECT_EQ(log.lines_with("[NOSTR] Probe: found 0 open ports").size(), 1u);
}

TEST(PortScanTest, DirectMatchAndItsWebSocketPort) {
  CannedServer api(8080, kHealth);
  CannedServer socket(4002, kUpgrade);
  p2p::testing::LogCapture log;
  EXPECT_EQ(scan_port_range_blocking("127.0.0.1", kPeer), (PortScanResult{8080, 4002}));
  EXPECT_EQ(log.lines_with("[SCAN] API port direct match: 8080").size(), 1u);
  EXPECT_TRUE(log.lines_with("[SCAN] Found").empty());
}

TEST(PortScanTest, FullScanOfTheHighRange) {
  CannedServer wrong(8080, "HTTP/1.1 200 OK\r\n\r\nsomeone else");
  CannedServer api(31000, kHealth);
  CannedServer socket(31001, kUpgrade);
  p2p::testing::LogCapture log;
  EXPECT_EQ(scan_port_range_blocking("127.0.0.1", kPeer), (PortScanResult{31000, 31001}));
  EXPECT_EQ(log.lines_with("open ports in").size(), 1u);
  EXPECT_EQ(log.lines_with("[31000, 31001]").size(), 1u);
}

TEST(PortScanTest, NothingOpenMeansNothingFound) {
  EXPECT_EQ(scan_port_range_blocking("127.0.0.1", kPeer), std::nullopt);
}

}  // namespace
}  // namespace corvetail::app::net_discovery
