/*
 * Checks which addresses the node announces to a peer through identify, which it hands to
 * Kademlia, and which it agrees to dial. Private addresses are judged against a process-wide list
 * of local subnets, and loopback dialing also depends on an environment variable. Both are read
 * when a rule is called, so a test can change them between two expectations. The fixture starts
 * each test with an empty list and no variable, then puts the old list back.
 */
#include "core/node/address_rules.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/node/local_subnets.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::core {
namespace {

using p2p::addr;
using p2p::Multiaddr;

std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// The census is process-wide: each test states the list it needs and restores the old one.
class AddressRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call returns the list it replaces, which is what TearDown needs to restore.
    saved_ = replace_local_subnets({});
    // A variable inherited from the shell would otherwise change the loopback answers.
    unsetenv("CORVENODE_ALLOW_LOOPBACK");
  }
  void TearDown() override {
    replace_local_subnets(saved_);
    unsetenv("CORVENODE_ALLOW_LOOPBACK");
  }
  std::vector<LocalSubnet> saved_;
};

TEST_F(AddressRules, IdentifyAnnouncesPrivateAddressesOnlyToPeersInsideTheCensus) {
  replace_local_subnets({{ipv4(192, 168, 1, 0), 0xffffff00}});
  auto relay = p2p::PeerId::random().to_base58();
  // The circuit address contains the same public IP as wan below, yet it is announced where the
  // bare one is refused.
  auto relayed_own = addr("/ip4/5.6.7.8/tcp/4001/p2p/" + relay + "/p2p-circuit");
  auto lan = addr("/ip4/192.168.1.5/tcp/4001");
  auto other_lan = addr("/ip4/10.0.0.5/tcp/4001");
  auto wan = addr("/ip4/5.6.7.8/tcp/4001");
  auto loop = addr("/ip4/127.0.0.1/tcp/4001");

  IdentifyAddressContext direct{addr("/ip4/192.168.1.20/tcp/5000"), false, false};
  EXPECT_TRUE(identify_address_filter(relayed_own, direct));
  EXPECT_TRUE(identify_address_filter(lan, direct));
  EXPECT_TRUE(identify_address_filter(other_lan, direct));
  EXPECT_FALSE(identify_address_filter(wan, direct));
  EXPECT_FALSE(identify_address_filter(loop, direct));

  IdentifyAddressContext outside{addr("/ip4/192.168.2.20/tcp/5000"), false, false};
  EXPECT_FALSE(identify_address_filter(lan, outside));
  IdentifyAddressContext public_remote{addr("/ip4/8.8.8.8/tcp/5000"), false, false};
  EXPECT_FALSE(identify_address_filter(lan, public_remote));
  // The listed subnets are IPv4, so a private IPv6 remote cannot be matched against them and is
  // accepted for being private.
  IdentifyAddressContext ipv6_private_remote{addr("/ip6/fd00::2/tcp/5000"), false, false};
  EXPECT_TRUE(identify_address_filter(lan, ipv6_private_remote));

  // Over a relay the visible IP belongs to the relay and says nothing about the peer's network, so
  // private addresses are held back. Marking the peer as a sibling opens them, though not the
  // public one.
  IdentifyAddressContext relayed{addr("/ip4/5.5.5.5/tcp/1/p2p/" + relay + "/p2p-circuit"), true, false};
  EXPECT_TRUE(identify_address_filter(relayed_own, relayed));
  EXPECT_FALSE(identify_address_filter(lan, relayed));
  EXPECT_FALSE(identify_address_filter(loop, relayed));
  IdentifyAddressContext relayed_sibling = relayed;
  relayed_sibling.sibling = true;
  EXPECT_TRUE(identify_address_filter(lan, relayed_sibling));
  EXPECT_TRUE(identify_address_filter(other_lan, relayed_sibling));
  EXPECT_FALSE(identify_address_filter(wan, relayed_sibling));

  IdentifyAddressContext loopback_remote{addr("/ip4/127.0.0.1/tcp/5000"), false, false};
  EXPECT_TRUE(identify_address_filter(loop, loopback_remote));
  EXPECT_FALSE(identify_address_filter(lan, loopback_remote));
}

TEST_F(AddressRules, IdentifyWithEmptyCensusAnnouncesPrivateToPrivateRemotes) {
  IdentifyAddressContext direct{addr("/ip4/10.9.9.9/tcp/5000"), false, false};
  EXPECT_TRUE(identify_address_filter(addr("/ip4/192.168.1.5/tcp/4001"), direct));
}

// The two functions choose opposite sets: the filter keeps the relayed address and drops the bare
// public one, while the candidates keep public addresses and drop the relayed one.
TEST_F(AddressRules, KademliaKeepsRelayedOwnAddressesAndPublicCandidates) {
  auto relay = p2p::PeerId::random().to_base58();
  auto relayed = addr("/ip4/5.6.7.8/tcp/4001/p2p/" + relay + "/p2p-circuit");
  EXPECT_TRUE(kad_address_filter(relayed));
  EXPECT_FALSE(kad_address_filter(addr("/ip4/5.6.7.8/tcp/4001")));

  // The protocol has to match in full; the longer name ending in "/x" does not count as Kademlia
  // support.
  std::vector<std::string> without_kad = {"/ipfs/id/1.0.0", "/crvt3/kad/1.0.0/x"};
  std::vector<std::string> with_kad = {"/ipfs/id/1.0.0", "/crvt3/kad/1.0.0"};
  std::vector<Multiaddr> listen = {addr("/ip4/10.0.0.1/tcp/1"),        addr("/ip4/5.6.7.8/tcp/1"),
                                   relayed,                            addr("/ip6/2001:0:1::1/tcp/1"),
                                   addr("/ip6/2002::1/tcp/1"),         addr("/ip6/fc0::1/tcp/1"),
                                   addr("/ip6/::ffff:10.0.0.1/tcp/1"), addr("/dns4/node.example/tcp/1"),
                                   addr("/ip6/2a00::1/udp/1/quic-v1")};
  EXPECT_EQ(kad_candidate_addresses(without_kad, listen), std::nullopt);
  auto candidates = kad_candidate_addresses(with_kad, listen);
  ASSERT_TRUE(candidates);
  std::vector<Multiaddr> expected = {addr("/ip4/5.6.7.8/tcp/1"), addr("/dns4/node.example/tcp/1"),
                                     addr("/ip6/2a00::1/udp/1/quic-v1")};
  EXPECT_EQ(*candidates, expected);

  // No value means the peer does not speak Kademlia; an empty list means it does but has no usable
  // address. Callers have to keep the two apart.
  std::vector<Multiaddr> only_private = {addr("/ip4/10.0.0.1/tcp/1"), relayed};
  auto none = kad_candidate_addresses(with_kad, only_private);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(AddressRules, SpecialIpv6TextsAreFoundAnywhere) {
  EXPECT_TRUE(is_special_ipv6_text("/dns4/x/tcp/1/ip6/fd00::1"));
  EXPECT_TRUE(is_special_ipv6_text("/ip6/::1/tcp/1"));
  // The loopback text counts only when another component follows it, unlike the line above.
  EXPECT_FALSE(is_special_ipv6_text("/ip6/::1"));
  EXPECT_FALSE(is_special_ipv6_text("/ip6/2a00::1/tcp/1"));
}

TEST_F(AddressRules, DialAcceptance) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // While the list is empty private IPv4 is accepted, since there is nothing to compare it with.
  // Loopback, link-local, the unspecified address and the IPv6 entries are refused without regard
  // to the list.
  const Case with_empty_census[] = {
      {"/ip4/127.0.0.1/tcp/4001", false}, {"/ip6/::1/tcp/4001", false},       {"/ip6/2a00::1/tcp/4001", false},
      {"/ip4/0.0.0.0/tcp/4001", false},   {"/ip4/169.254.1.1/tcp/4001", false}, {"/ip4/192.168.1.7/tcp/4001", true},
      {"/ip4/100.64.0.1/tcp/4001", true}, {"/ip4/8.8.8.8/tcp/4001", true},    {"/dns4/localhost/tcp/4001", true},
  };
  for (const auto& c : with_empty_census) EXPECT_EQ(accept_dial_address(addr(c.text)), c.accepted) << c.text;

  // An address naming two targets is refused whichever comes first; a circuit address names one.
  const auto relay = p2p::PeerId::random().to_base58();
  const auto peer = p2p::PeerId::random().to_base58();
  const Case stacked[] = {
      {"/ip4/10.77.0.5/tcp/80/ip4/203.0.113.9/tcp/443", false},
      {"/ip4/203.0.113.9/tcp/443/ip4/10.77.0.5/tcp/80", false},
      {"/ip4/8.8.8.8/tcp/1/ip4/127.0.0.1/tcp/2", false},
      {"/dns4/node.example/tcp/1/ip4/8.8.8.8/tcp/2", false},
      {"/ip4/8.8.8.8/udp/1/quic-v1/ip4/9.9.9.9/udp/2/quic-v1", false},
  };
  for (const auto& c : stacked) EXPECT_EQ(accept_dial_address(addr(c.text)), c.accepted) << c.text;
  // Two peer ids are no second target: the first names the relay, the last the peer behind it, and
  // only one IP and port is dialed.
  EXPECT_TRUE(accept_dial_address(addr("/ip4/8.8.8.8/tcp/4001/p2p/" + relay + "/p2p-circuit/p2p/" + peer)));

  replace_local_subnets({{ipv4(10, 0, 0, 0), 0xff000000}});
  EXPECT_FALSE(accept_dial_address(addr("/ip4/192.168.1.7/tcp/4001")));
  EXPECT_FALSE(accept_dial_address(addr("/ip4/172.16.0.1/tcp/4001")));
  EXPECT_TRUE(accept_dial_address(addr("/ip4/10.20.30.40/tcp/4001")));
  EXPECT_TRUE(accept_dial_address(addr("/ip4/8.8.8.8/tcp/4001")));
}

TEST_F(AddressRules, LoopbackDialNeedsTheEnvironmentVariable) {
  setenv("CORVENODE_ALLOW_LOOPBACK", "", 1);
  EXPECT_TRUE(accept_dial_address(addr("/ip4/127.0.0.1/tcp/4001")));
  // The variable opens IPv4 loopback only; the IPv6 form stays refused.
  EXPECT_FALSE(accept_dial_address(addr("/ip6/::1/tcp/4001")));
  // These two bytes are not valid UTF-8, and such a value leaves loopback closed as if the
  // variable were not set.
  setenv("CORVENODE_ALLOW_LOOPBACK", "\xff\xfe", 1);
  EXPECT_FALSE(accept_dial_address(addr("/ip4/127.0.0.1/tcp/4001")));
}

}  // namespace
}  // namespace corvetail::core
