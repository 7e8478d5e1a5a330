// Splitting relayed addresses: what listening and dialing through a relay accept and refuse.
#include <gtest/gtest.h>

#include "p2p/protocols/relay/client/relayed_address.hpp"

namespace corvetail::p2p::relay::client {
namespace {

const PeerId kRelayPeer = PeerId::random();
const PeerId kDestinationPeer = PeerId::random();
const PeerId kOtherPeer = PeerId::random();

std::string with_ids(std::string text) {
  for (auto [name, peer] : {std::pair{"{R}", &kRelayPeer}, {"{D}", &kDestinationPeer}, {"{P}", &kOtherPeer}}) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, 3, peer->to_base58());
    }
  }
  return text;
}

struct SplitCase {
  std::string address;
  std::string expected;  // "ok", "unsupported" or the failure's text
};

TEST(RelayedAddressTest, SplitsAtTheCircuitOrSaysWhyNot) {
  const SplitCase cases[] = {
      {"/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit", "ok"},
      {"/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit/p2p/{D}", "ok"},
      {"/ip4/1.2.3.4/tcp/4001", "unsupported"},
      {"/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit/p2p/{D}/p2p-circuit/p2p/{P}",
       "Address contains multiple circuit relay protocols (`p2p-circuit`) which is not supported."},
      {"/ip4/1.2.3.4/p2p/{R}/p2p/{P}/p2p-circuit/p2p/{D}", "One of the provided multiaddresses is malformed."},
      {"/ip4/1.2.3.4/p2p/{R}/p2p-circuit/p2p/{D}/p2p/{P}", "One of the provided multiaddresses is malformed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto address = Multiaddr::parse(with_ids(c.address));
    ASSERT_TRUE(address);
    auto split = split_relayed_address(*address);
    if (c.expected == "ok") {
      EXPECT_TRUE(split);
    } else if (c.expected == "unsupported") {
      ASSERT_FALSE(split);
      ASSERT_TRUE(split.error().is_not_supported());
      EXPECT_EQ(split.error().address(), *address);
    } else {
      ASSERT_FALSE(split);
      ASSERT_FALSE(split.error().is_not_supported());
      EXPECT_EQ(split.error().error().to_string(), c.expected);
    }
  }
}

TEST(RelayedAddressTest, EachSideKeepsItsComponentsInOrder) {
  auto split = split_relayed_address(*Multiaddr::parse(with_ids("/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit/p2p/{D}")));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->relay_peer_id, kRelayPeer);
  EXPECT_EQ(split->relay_addr, *Multiaddr::parse("/ip4/1.2.3.4/tcp/4001"));
  EXPECT_EQ(split->dst_peer_id, kDestinationPeer);
  EXPECT_FALSE(split->dst_addr);

  auto bare = split_relayed_address(*Multiaddr::parse(with_ids("/p2p/{R}/p2p-circuit")));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->relay_peer_id, kRelayPeer);
  EXPECT_FALSE(bare->relay_addr);
  EXPECT_FALSE(bare->dst_peer_id);
}

}  // namespace
}  // namespace corvetail::p2p::relay::client
