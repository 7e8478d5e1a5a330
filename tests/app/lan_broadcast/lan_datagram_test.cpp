// The LAN discovery datagram: what the node sends, what it accepts of others' datagrams, and
// how often one peer may make it dial.
#include "app/lan_broadcast/lan_datagram.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::lan_broadcast {
namespace {

using namespace std::chrono_literals;

ByteView bytes_of(const std::string& text) { return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

TEST(LanDatagramTest, SendsOnlyLocalNetworkAddressesEachEndedByALineFeed) {
  const std::vector<std::string> listening = {"/ip4/127.0.0.1/tcp/4001", "/ip4/192.168.1.20/tcp/4001",
                                              "/ip4/0.0.0.0/tcp/4001", "/ip4/8.8.8.8/tcp/4001",
                                              "/ip4/10.1.2.3/udp/4001/quic-v1", "/ip6/fe80::1/tcp/4001"};
  EXPECT_EQ(build_lan_datagram("12D3KooWself", listening),
            "CRVT2-LAN/1\n12D3KooWself\n/ip4/192.168.1.20/tcp/4001\n/ip4/10.1.2.3/udp/4001/quic-v1\n");
  EXPECT_EQ(build_lan_datagram("12D3KooWself", std::vector<std::string>{"/ip4/127.0.0.1/tcp/1", "/ip4/1.1.1.1/tcp/1"}),
            std::nullopt);
}

TEST(LanDatagramTest, AcceptsOthersLanAddressesOnly) {
  const auto peer = p2p::PeerId::random();
  const auto own = p2p::PeerId::random().to_base58();
  const auto id = peer.to_base58();
  struct Case {
    std::string text;
    std::size_t addresses;  // 0: refused
  };
  const Case cases[] = {
      {"CRVT2-LAN/1\n" + id + "\n/ip4/10.77.0.2/tcp/4001\n", 1},
      {"CRVT2-LAN/1\r\n" + id + "\r\n/ip4/10.77.0.2/tcp/4001\r\n", 1},
      {"CRVT2-LAN/1\n" + id + "\n/ip4/10.77.0.2/tcp/4001", 1},
      {"CRVT2-LAN/1 \n" + id + "\n/ip4/10.77.0.2/tcp/4001\n", 0},
      {"CRVT2-LAN/1\n" + own + "\n/ip4/10.77.0.2/tcp/4001\n", 0},
      {"CRVT2-LAN/1\nnot-a-peer\n/ip4/10.77.0.2/tcp/4001\n", 0},
      {"CRVT2-LAN/1\n" + id + "\n", 0},
      {"CRVT2-LAN/1\n" + id + "\n /ip4/10.77.0.2/tcp/4001\nnonsense\n\n", 0},
      // A public address, loopback or unspecified one would aim the node away from the LAN.
      {"CRVT2-LAN/1\n" + id + "\n/ip4/8.8.8.8/tcp/4001\n/ip4/127.0.0.1/tcp/1\n/ip4/0.0.0.0/tcp/1\n", 0},
      {"CRVT2-LAN/1\n" + id + "\n/ip4/8.8.8.8/tcp/4001\n/ip4/192.168.0.9/tcp/4001\n", 1},
      {std::string("CRVT2-LAN/1\n") + id + "\n/ip4/10.0.0.1/tcp/\xff\n", 0},
  };
  for (const auto& c : cases) {
    const auto heard = parse_lan_datagram(bytes_of(c.text), own);
    EXPECT_EQ(heard ? heard->second.size() : 0, c.addresses) << c.text;
    if (heard) {
      EXPECT_EQ(heard->first, peer);
    }
  }
}

TEST(LanDatagramTest, AtMostSixteenAddressesAreTaken) {
  const auto id = p2p::PeerId::random().to_base58();
  std::string text = "CRVT2-LAN/1\n" + id + "\n";
  for (int i = 0; i < 40; ++i) text += "/ip4/10.0.0." + std::to_string(i + 1) + "/tcp/4001\n";
  const auto heard = parse_lan_datagram(bytes_of(text), "own");
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->second.size(), kLanAddressesDialled);
  EXPECT_EQ(heard->second.front().to_string(), "/ip4/10.0.0.1/tcp/4001");
}

TEST(LanDatagramTest, OnePeerMakesOneDialRequestEveryThirtySeconds) {
  LanDialPace pace;
  const auto a = p2p::PeerId::random();
  const auto b = p2p::PeerId::random();
  const p2p::Instant start{};
  EXPECT_TRUE(pace.allow(a, start));
  EXPECT_FALSE(pace.allow(a, start + 5s));
  EXPECT_TRUE(pace.allow(b, start + 5s));
  EXPECT_FALSE(pace.allow(a, start + 29s));
  EXPECT_TRUE(pace.allow(a, start + 30s));
}

}  // namespace
}  // namespace corvetail::app::lan_broadcast
