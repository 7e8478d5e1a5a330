// Which announced and saved addresses are dialled: relayed ones only through trusted relays,
// and the dialling order of one node's addresses.
#include "app/net_discovery/address_trust.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::net_discovery {
namespace {

TEST(AddressTrustTest, RelayedAddressesNeedATrustedRelay) {
  const auto relay = p2p::PeerId::random();
  const auto target = p2p::PeerId::random();
  const std::set<p2p::PeerId> trusted{relay};
  const auto via = [&](const p2p::PeerId& through) {
    return "/ip4/203.0.113.1/tcp/4001/p2p/" + through.to_base58() + "/p2p-circuit/p2p/" + target.to_base58();
  };
  EXPECT_TRUE(circuit_relay_trusted("/ip4/203.0.113.1/tcp/4001", {}));
  EXPECT_TRUE(circuit_relay_trusted(via(relay), trusted));
  EXPECT_FALSE(circuit_relay_trusted(via(target), trusted));
  EXPECT_FALSE(circuit_relay_trusted("/p2p-circuit/nonsense", trusted));
  EXPECT_FALSE(circuit_relay_trusted("/ip4/203.0.113.1/tcp/4001/p2p-circuit/p2p/" + target.to_base58(), trusted));
}

TEST(AddressTrustTest, PeerOfAnAddressIsItsFirstPeer) {
  const auto relay = p2p::PeerId::random();
  const auto target = p2p::PeerId::random();
  EXPECT_EQ(peer_id_of_addr("  /ip4/1.2.3.4/tcp/1/p2p/" + relay.to_base58() + "/p2p-circuit/p2p/" + target.to_base58() + "\n"),
            relay);
  EXPECT_EQ(peer_id_of_addr("/ip4/1.2.3.4/tcp/1"), std::nullopt);
  EXPECT_EQ(peer_id_of_addr("garbage"), std::nullopt);
}

TEST(AddressTrustTest, DialOrderIsLanThenPublicThenTrustedRelays) {
  const auto relay = p2p::PeerId::random();
  const auto other = p2p::PeerId::random();
  const auto target = p2p::PeerId::random().to_base58();
  const std::vector<std::string> texts = {
      "/ip4/203.0.113.9/tcp/1",
      "/ip4/192.168.1.2/p2p/" + relay.to_base58() + "/p2p-circuit/p2p/" + target,
      "/ip4/127.0.0.1/tcp/1",
      "/ip4/10.0.0.2/tcp/1",
      "/ip4/198.51.100.1/tcp/1",
      "/ip4/198.51.100.1/tcp/1/p2p/" + other.to_base58() + "/p2p-circuit/p2p/" + target,
      "/ip6/fe80::1/tcp/1",
      "not an address",
      "/ip4/172.16.0.1/tcp/1",
  };
  std::vector<std::string> ordered;
  for (const auto& address : filter_dialable_addrs(texts, {relay})) ordered.push_back(address.to_string());
  EXPECT_EQ(ordered, (std::vector<std::string>{"/ip4/10.0.0.2/tcp/1", "/ip4/172.16.0.1/tcp/1", "/ip4/203.0.113.9/tcp/1",
                                               "/ip4/198.51.100.1/tcp/1", texts[1]}));
}

TEST(AddressTrustTest, DialAddressesOfOpenPorts) {
  const auto peer = p2p::PeerId::random().to_base58();
  const std::vector<std::uint16_t> ports = {31000, 31001};
  const auto addresses = tcp_dial_addresses("203.0.113.7", peer, ports);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[1].to_string(), "/ip4/203.0.113.7/tcp/31001/p2p/" + peer);
  EXPECT_TRUE(tcp_dial_addresses("203.0.113.7", "not-a-peer", ports).empty());
}

}  // namespace
}  // namespace corvetail::app::net_discovery
