// Public addresses made from the node's listen addresses, recorded in a swarm that remembers
// what it was told.
#include "app/swarm_task/discovery/public_address_record.hpp"

#include <gtest/gtest.h>

#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::addr;
using testing::FakeSwarmPort;

TEST(PublicAddressRecordTest, APrivateIpv4ListenAddressBecomesItsPublicCandidates) {
  struct Case {
    const char* listen;
    // Empty where nothing may be recorded: bare UDP without quic-v1, a host that is neither
    // private, loopback nor unspecified, and IPv6 listeners.
    std::vector<std::string> recorded;
  };
  const Case cases[] = {
      {"/ip4/192.168.1.5/tcp/4001", {"/ip4/203.0.113.7/tcp/4001"}},
      {"/ip4/10.0.0.2/udp/4001/quic-v1", {"/ip4/203.0.113.7/udp/4001/quic-v1"}},
      {"/ip4/10.0.0.2/udp/4001", {}},
      {"/ip4/0.0.0.0/tcp/4002", {"/ip4/203.0.113.7/tcp/4002"}},
      {"/ip4/127.0.0.1/tcp/4003/p2p/12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN",
       {"/ip4/203.0.113.7/tcp/4003/p2p/12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN"}},
      {"/ip4/198.51.100.1/tcp/4001", {}},
      {"/ip6/::1/tcp/4001", {}},
      {"/ip6/fe80::1/tcp/4001", {}},
  };
  for (const auto& c : cases) {
    FakeSwarmPort swarm;
    note_public_address(swarm, "203.0.113.7", addr(c.listen));
    std::set<p2p::Multiaddr> expected;
    for (const auto& text : c.recorded) expected.insert(addr(text));
    EXPECT_EQ(swarm.external, expected) << c.listen;
  }
}

TEST(PublicAddressRecordTest, ACandidateIsRecordedOnceAndAnUnparsableOneNever) {
  FakeSwarmPort swarm;
  p2p::testing::LogCapture log;
  note_public_address(swarm, "203.0.113.7", addr("/ip4/192.168.1.5/tcp/4001"));
  // The same call again: the set alone would hide a second insert, so the two log lines below tell
  // the first recording from the repeat.
  note_public_address(swarm, "203.0.113.7", addr("/ip4/192.168.1.5/tcp/4001"));
  EXPECT_EQ(swarm.external, (std::set<p2p::Multiaddr>{addr("/ip4/203.0.113.7/tcp/4001")}));
  EXPECT_EQ(log.lines_with("[NAT] Added public address: /ip4/203.0.113.7/tcp/4001").size(), 1u);
  EXPECT_EQ(log.lines_with("[NAT] public address already known: /ip4/203.0.113.7/tcp/4001").size(), 1u);

  note_public_address(swarm, "not-an-ip", addr("/ip4/192.168.1.5/tcp/4001"));
  // The one address left is from the calls above; the unparsable host added nothing to it.
  EXPECT_EQ(swarm.external.size(), 1u);
  EXPECT_TRUE(log.lines_with("not-an-ip").empty()) << "dropped without a line";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
