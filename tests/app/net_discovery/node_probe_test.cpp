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

TEST(PortRangeTest, CandidatesNearestTheHealthPortFirst) {
  EXPECT_EQ(candidate_order({30990, 30999, 31000, 31001, 31005}, 31000),
            (std::vector<std::uint16_t>{30999, 31001, 31005, 30990}));
  EXPECT_EQ(candidate_order({3, 1, 2}, std::nullopt), (std::vector<std::uint16_t>{3, 1, 2}));
}

/// A probe of loopback under a gate of its own: the gate's rule would refuse loopback, its
/// budget is what these tests run under.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeGate::Ticket ticket() { return *gate->admit("author", "host-" + std::to_string(++hosts), p2p::Instant{}); }
  std::shared_ptr<ProbeGate> gate = std::make_shared<ProbeGate>([](std::uint32_t) { return true; });
  int hosts = 0;
};

using NodeProbeTest = ProbeTest;
using PortScanTest = ProbeTest;

TEST_F(NodeProbeTest, MultistreamPortsBesideTheHealthEndpoint) {
  CannedServer health(31000, kHealth);
  CannedServer below(30999, kMultistream);
  CannedServer above(31001, kMultistream);
  auto admitted = ticket();
  const auto found = probe_announced_node_blocking("127.0.0.1", "30996-31003", kPeer, admitted);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].to_string(), "/ip4/127.0.0.1/tcp/30999/p2p/" + kPeer);
  EXPECT_EQ(found[1].to_string(), "/ip4/127.0.0.1/tcp/31001/p2p/" + kPeer);
}

TEST_F(NodeProbeTest, FallbackToPortsThatDoNotSpeakHttp) {
  CannedServer health(31000, kHealth);
  CannedServer silent(30998, "random bytes");
  CannedServer web(31002, "HTTP/1.1 404 Not Found\r\n\r\n");
  auto admitted = ticket();
  const auto found = probe_announced_node_blocking("127.0.0.1", "30997-31004", kPeer, admitted);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].to_string(), "/ip4/127.0.0.1/tcp/30998/p2p/" + kPeer);
}

TEST_F(NodeProbeTest, OnlyTheFirstPortsOfARangeAreTried) {
  CannedServer health(30001, kHealth);
  CannedServer near(30002, kMultistream);
  CannedServer beyond(30000 + kProbedPortsPerAddress, kMultistream);
  auto admitted = ticket();
  const auto found = probe_announced_node_blocking("127.0.0.1", "30000-32767", kPeer, admitted);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].to_string(), "/ip4/127.0.0.1/tcp/30002/p2p/" + kPeer);
}

TEST_F(NodeProbeTest, RangesWiderThanTheNodesOwnAreNotScanned) {
  p2p::testing::LogCapture log;
  CannedServer health(31000, kHealth);
  auto wide = ticket();
  EXPECT_TRUE(probe_announced_node_blocking("127.0.0.1", "28000-31000", kPeer, wide).empty());
  EXPECT_TRUE(log.lines_with("[NOSTR] Probe:").empty());
  auto reversed = ticket();
  EXPECT_TRUE(probe_announced_node_blocking("127.0.0.1", "31000-30000", kPeer, reversed).empty());
  EXPECT_EQ(log.lines_with("[NOSTR] Probe: found 0 open ports").size(), 1u);
}

TEST_F(NodeProbeTest, ARefusedTargetIsNotTouched) {
  p2p::testing::LogCapture log;
  CannedServer health(31000, kHealth);
  auto refusing = std::make_shared<ProbeGate>();  // the process's rule: loopback is not public
  auto admitted = *refusing->admit("author", "127.0.0.1", p2p::Instant{});
  EXPECT_TRUE(probe_announced_node_blocking("127.0.0.1", "30996-31003", kPeer, admitted).empty());
  EXPECT_TRUE(scan_port_range_blocking("127.0.0.1", kPeer, admitted) == std::nullopt);
  EXPECT_TRUE(log.lines_with("[NOSTR] Probe:").empty());
  EXPECT_TRUE(log.lines_with("[SCAN]").empty());
}

TEST_F(PortScanTest, DirectMatchAndItsWebSocketPort) {
  CannedServer api(8080, kHealth);
  CannedServer socket(4002, kUpgrade);
  p2p::testing::LogCapture log;
  auto admitted = ticket();
  EXPECT_EQ(scan_port_range_blocking("127.0.0.1", kPeer, admitted), (PortScanResult{8080, 4002}));
  EXPECT_EQ(log.lines_with("[SCAN] API port direct match: 8080").size(), 1u);
  EXPECT_TRUE(log.lines_with("[SCAN] Found").empty());
}

TEST_F(PortScanTest, TheFirstPortsOfTheHighRange) {
  CannedServer wrong(8080, "HTTP/1.1 200 OK\r\n\r\nsomeone else");
  CannedServer api(30001, kHealth);
  CannedServer socket(30002, kUpgrade);
  p2p::testing::LogCapture log;
  auto admitted = ticket();
  EXPECT_EQ(scan_port_range_blocking("127.0.0.1", kPeer, admitted), (PortScanResult{30001, 30002}));
  EXPECT_EQ(log.lines_with("open ports in").size(), 1u);
  EXPECT_EQ(log.lines_with("[30001, 30002]").size(), 1u);
}

TEST_F(PortScanTest, NothingPastWhatTheBudgetLeaves) {
  // The four well-known ports and four of the range make the eight an address may be asked.
  CannedServer api(30004, kHealth);
  auto admitted = ticket();
  EXPECT_EQ(scan_port_range_blocking("127.0.0.1", kPeer, admitted), std::nullopt);
}

TEST_F(PortScanTest, NothingOpenMeansNothingFound) {
  auto admitted = ticket();
  EXPECT_EQ(scan_port_range_blocking("127.0.0.1", kPeer, admitted), std::nullopt);
}

}  // namespace
}  // namespace corvetail::app::net_discovery
