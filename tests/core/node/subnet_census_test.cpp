/*
 * Checks how interface networks are reduced to a list of IPv4 subnets, and how installing a new
 * list reports what changed. The second part works on a process-wide list, so its cases depend on
 * the order of their calls: each outcome rests on the current list and on the last one that was
 * not empty.
 */
#include "core/node/subnet_census.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

p2p::IpNetwork ip4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t prefix) {
  return {p2p::proto::Ip4{{a, b, c, d}}, prefix};
}

constexpr LocalSubnet kNetA{0x0a000000, 0xff000000};  // 10.0.0.0/8
constexpr LocalSubnet kNetB{0xc0a80100, 0xffffff00};  // 192.168.1.0/24

TEST(SubnetCensus, SubnetsOfTheInterfaces) {
  std::vector<p2p::IpNetwork> networks = {ip4(192, 168, 1, 23, 24), ip4(10, 0, 0, 5, 8), ip4(192, 168, 1, 99, 24),
                                          ip4(127, 0, 0, 1, 8),     ip4(169, 254, 10, 1, 16), ip4(0, 0, 0, 0, 0),
                                          {p2p::proto::Ip6{{0xfe, 0x80}}, 64}};
  auto subnets = subnets_of_networks(networks);
  EXPECT_EQ(subnets, (std::vector<LocalSubnet>{kNetA, kNetB}));
  EXPECT_EQ(subnets_text(subnets), "10.0.0.0/8, 192.168.1.0/24");
  EXPECT_EQ(subnets_text({}), "<ninguna>");

  // A prefix of 0 on a real address is kept and gives mask 0, and a prefix of 40 is treated as 32.
  std::vector<p2p::IpNetwork> edges = {ip4(8, 8, 8, 8, 0), ip4(1, 2, 3, 4, 40)};
  auto wide = subnets_of_networks(edges);
  EXPECT_EQ(wide, (std::vector<LocalSubnet>{{0, 0}, {0x01020304, 0xffffffff}}));
  EXPECT_EQ(subnets_text(wide), "0.0.0.0/0, 1.2.3.4/32");
}

// The list is process-wide: each case starts from an empty list and puts the old one back.
class CensusSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be read before the installs below overwrite the list.
    saved_ = local_subnets();
    install_census({kNetA});  // forget earlier non-empty lists
    // Leaves the current list empty while kNetA stays the last non-empty one, the state each case
    // counts from.
    install_census({});
  }
  void TearDown() override { replace_local_subnets(saved_); }
  std::vector<LocalSubnet> saved_;
};

TEST_F(CensusSequence, ReplacedNetworkIsLost) {
  // The outcome reads as: list changed, then a network of the last non-empty list is gone. Adding
  // kNetB beside kNetA below changes the list but loses nothing.
  EXPECT_EQ(install_census({kNetB}), (CensusOutcome{true, true}));  // compared with the last non-empty: A
  EXPECT_EQ(install_census({kNetB}), (CensusOutcome{false, false}));
  EXPECT_EQ(install_census({kNetA}), (CensusOutcome{true, true}));
  EXPECT_EQ(install_census({kNetA, kNetB}), (CensusOutcome{true, false}));
}

TEST_F(CensusSequence, NetworkThatComesBackIsNoChangeOfNetwork) {
  EXPECT_EQ(install_census({kNetA}), (CensusOutcome{true, false}));
  EXPECT_EQ(install_census({}), (CensusOutcome{true, true}));
  // The empty list in between does not count as the previous network, so kNetA is compared with
  // kNetA.
  EXPECT_EQ(install_census({kNetA}), (CensusOutcome{true, false}));
  EXPECT_EQ(install_census({}), (CensusOutcome{true, true}));
  EXPECT_EQ(install_census({kNetB}), (CensusOutcome{true, true}));
  EXPECT_TRUE(local_subnets_admit(0xc0a80107));
  EXPECT_FALSE(local_subnets_admit(0x0a000001));
}

TEST_F(CensusSequence, MachineCensusRepeatsWithoutChange) {
  // This first result depends on the machine and is ignored; the second call expects unchanged
  // interfaces.
  census_local_subnets();
  EXPECT_EQ(census_local_subnets(), (CensusOutcome{false, false}));
}

}  // namespace
}  // namespace corvetail::core
