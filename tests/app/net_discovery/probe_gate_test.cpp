// The probe gate: which addresses an announcement may have probed at all, the hour's budgets
// of ports per address, pairs per author and pairs in all, the pause per host, the probes at
// once, and the stop.
#include "app/net_discovery/probe_gate.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <numeric>

#include "core/node/local_subnets.hpp"

namespace corvetail::app::net_discovery {
namespace {

using namespace std::chrono_literals;

std::uint32_t ipv4(const char* text) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
  return ntohl(address.s_addr);
}

HostAddress host_address(const char* text) {
  HostAddress out;
  auto& v4 = reinterpret_cast<sockaddr_in&>(out.address);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(ipv4(text));
  out.length = sizeof v4;
  return out;
}

std::vector<std::uint16_t> ports(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> out(last - first + 1u);
  std::iota(out.begin(), out.end(), first);
  return out;
}

class ProbeGateTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = core::replace_local_subnets({}); }
  void TearDown() override { core::replace_local_subnets(saved_); }
  /// A ticket of `author` for a host name of its own, admitted at `at`.
  ProbeGate::Ticket ticket(const std::string& author, p2p::Duration at = {}) {
    auto admitted = gate->admit(author, "host-" + std::to_string(++hosts), start + at);
    EXPECT_TRUE(admitted) << author;
    return std::move(*admitted);
  }

  std::shared_ptr<ProbeGate> gate = std::make_shared<ProbeGate>();
  const p2p::Instant start{};
  int hosts = 0;
  std::vector<core::LocalSubnet> saved_;
};

TEST_F(ProbeGateTest, OnlyPublicUnicastTargetsOutsideTheMachinesOwnSubnets) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},          {"203.0.113.9", true},      {"172.32.0.1", true},       {"100.128.0.1", true},
      {"127.0.0.1", false},       {"10.77.0.5", false},       {"172.16.0.1", false},      {"172.31.255.255", false},
      {"192.168.1.1", false},     {"100.64.0.1", false},      {"169.254.1.1", false},     {"0.1.2.3", false},
      {"192.0.0.9", false},       {"198.18.0.1", false},      {"224.0.0.251", false},     {"239.255.255.250", false},
      {"240.0.0.1", false},       {"255.255.255.255", false},
  };
  for (const auto& [text, probed] : cases) EXPECT_EQ(public_probe_target(ipv4(text)), probed) << text;
  // A public address of the machine's own network is a neighbour all the same.
  core::replace_local_subnets({{ipv4("203.0.113.0"), 0xffffff00}});
  EXPECT_FALSE(public_probe_target(ipv4("203.0.113.9")));
  EXPECT_TRUE(public_probe_target(ipv4("198.51.100.7")));
  auto admitted = ticket("a");
  EXPECT_TRUE(admitted.grant(host_address("203.0.113.9"), ports(30000, 30007)).empty());
  EXPECT_TRUE(admitted.grant(host_address("10.77.0.5"), ports(80, 80)).empty());
  EXPECT_EQ(admitted.grant(host_address("198.51.100.7"), ports(80, 80)), ports(80, 80));
}

TEST_F(ProbeGateTest, EightPortsOfOneAddressAnHour) {
  const auto target = host_address("198.51.100.7");
  auto first = ticket("a");
  EXPECT_EQ(first.grant(target, ports(30000, 32767)), ports(30000, 30007));
  // Another author, another name for the same address: nothing new, but what was tried may be again.
  auto second = ticket("b", 10min);
  EXPECT_TRUE(second.grant(target, ports(40000, 40009)).empty());
  EXPECT_EQ(second.grant(target, ports(30004, 30011)), ports(30004, 30007));
  auto later = ticket("b", 1h);
  EXPECT_EQ(later.grant(target, ports(40000, 40009)), ports(40000, 40007));
}

TEST_F(ProbeGateTest, TheAnnouncementsOfOneAuthorCountTogether) {
  auto first = ticket("a");
  EXPECT_EQ(first.grant(host_address("198.51.100.1"), ports(1, 5)), ports(1, 5));
  auto second = ticket("a", 1min);
  EXPECT_EQ(second.grant(host_address("198.51.100.2"), ports(1, 10)), ports(1, 3));
  EXPECT_FALSE(gate->admit("a", "another-host", start + 2min)) << "the author's hour is spent";
  EXPECT_TRUE(gate->admit("b", "another-host", start + 2min));
  EXPECT_TRUE(gate->admit("a", "yet-another-host", start + 1h));
}

TEST_F(ProbeGateTest, SixtyFourPairsAnHourInAll) {
  std::size_t granted = 0;
  // Fresh keys cost nothing: nine authors, each naming an address of its own.
  for (int author = 0; author < 9; ++author) {
    auto admitted = ticket("author-" + std::to_string(author), std::chrono::minutes(author));
    const auto address = "198.51.100." + std::to_string(author + 1);
    granted += admitted.grant(host_address(address.c_str()), ports(30000, 30015)).size();
  }
  EXPECT_EQ(granted, kProbedPairsInAll);
  auto after = ticket("author-9", 1h);
  EXPECT_EQ(after.grant(host_address("198.51.100.20"), ports(1, 8)).size(), kProbedPortsPerAddress);
}

TEST_F(ProbeGateTest, AHostEveryTenMinutesAndEightProbesAtOnce) {
  std::vector<ProbeGate::Ticket> running;
  for (std::size_t i = 0; i < kProbesAtOnce; ++i) running.push_back(ticket("author-" + std::to_string(i)));
  EXPECT_FALSE(gate->admit("other", "one-more", start));
  running.pop_back();
  EXPECT_TRUE(gate->admit("other", "one-more", start));
  EXPECT_FALSE(gate->admit("other", "one-more", start + 9min)) << "the same host within 10 minutes";
  EXPECT_TRUE(gate->admit("other", "one-more", start + 10min));
}

TEST_F(ProbeGateTest, TheStopEndsRunningProbesAndAdmitsNoMore) {
  auto running = ticket("a");
  EXPECT_FALSE(running.stop_signal().raised());
  gate->stop();
  EXPECT_TRUE(running.stop_signal().raised());
  EXPECT_FALSE(gate->admit("b", "after-the-stop", start));
}

}  // namespace
}  // namespace corvetail::app::net_discovery
