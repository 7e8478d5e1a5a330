#include "p2p/protocols/kad/addresses.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p::kad {
namespace {

Multiaddr tcp(int port) { return *Multiaddr::parse("/ip4/10.0.0.1/tcp/" + std::to_string(port)); }

std::vector<Multiaddr> ports(std::initializer_list<int> list) {
  std::vector<Multiaddr> out;
  for (int port : list) out.push_back(tcp(port));
  return out;
}

TEST(KadAddresses, InsertKeepsOneCopyInOrder) {
  Addresses addresses(tcp(1));
  EXPECT_TRUE(addresses.insert(tcp(2)));
  EXPECT_FALSE(addresses.insert(tcp(1)));
  EXPECT_EQ(addresses.iter(), ports({1, 2}));
  EXPECT_EQ(addresses.debug(), "[/ip4/10.0.0.1/tcp/1, /ip4/10.0.0.1/tcp/2]");
}

TEST(KadAddresses, RemoveNeverEmptiesTheList) {
  struct Case {
    std::string name;
    std::vector<int> start;
    int remove;
    bool ok;
    std::vector<Multiaddr> after;
  };
  const Case cases[] = {
      {"the only address stays", {1}, 1, false, ports({1})},
      {"an absent address is a success", {1}, 2, true, ports({1})},
      {"seven less one keeps the order", {1, 2, 3, 4, 5, 6, 7}, 3, true, ports({1, 2, 4, 5, 6, 7})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Addresses addresses(tcp(c.start.front()));
    for (std::size_t i = 1; i < c.start.size(); ++i) addresses.insert(tcp(c.start[i]));
    EXPECT_EQ(addresses.remove(tcp(c.remove)), c.ok);
    EXPECT_EQ(addresses.iter(), c.after);
  }
}

TEST(KadAddresses, ReplaceKeepsThePositionAndMayRepeat) {
  Addresses addresses(tcp(1));
  addresses.insert(tcp(2));
  addresses.insert(tcp(3));
  EXPECT_TRUE(addresses.replace(tcp(2), tcp(9)));
  EXPECT_EQ(addresses.iter(), ports({1, 9, 3}));
  EXPECT_FALSE(addresses.replace(tcp(2), tcp(8)));
  EXPECT_TRUE(addresses.replace(tcp(1), tcp(9)));
  EXPECT_EQ(addresses.iter(), ports({9, 9, 3}));
}

}  // namespace
}  // namespace corvetail::p2p::kad
