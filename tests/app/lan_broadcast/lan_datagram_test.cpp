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
      // Judged by what would be dialled, not by what the text holds: an address stacked on a LAN
      // one, or a LAN address in a name, is not a LAN address.
      {"CRVT2-LAN/1\n" + id + "\n/ip4/10.77.0.5/tcp/80/ip4/203.0.113.9/tcp/443\n", 0},
      {"CRVT2-LAN/1\n" + id + "\n/ip4/203.0.113.9/tcp/443/ip4/10.77.0.5/tcp/80\n", 0},
      {"CRVT2-LAN/1\n" + id + "\n/dns4/ip4.10.example/tcp/80\n/ip4/100.64.0.1/tcp/80\n", 0},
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

std::vector<p2p::Multiaddr> lan_addresses(int count, int first_port = 4001) {
  std::vector<p2p::Multiaddr> addresses;
  for (int i = 0; i < count; ++i) {
    addresses.push_back(*p2p::Multiaddr::parse("/ip4/10.77.0.2/tcp/" + std::to_string(first_port + i)));
  }
  return addresses;
}

TEST(LanDatagramTest, OneRequestPerPeerAndPerSourceEveryThirtySeconds) {
  LanDialPace pace;
  const auto a = p2p::PeerId::random();
  const auto b = p2p::PeerId::random();
  const auto c = p2p::PeerId::random();
  constexpr std::uint32_t kOne = 0x0a4d0002;
  constexpr std::uint32_t kTwo = 0x0a4d0003;
  const p2p::Instant start{};
  struct Step {
    p2p::PeerId peer;
    std::uint32_t source;
    p2p::Duration at;
    bool admitted;
  };
  const Step steps[] = {
      {a, kOne, 0s, true},   {a, kOne, 5s, false}, {a, kTwo, 6s, false},  // the same peer from elsewhere
      {b, kOne, 7s, false},                                             // a fresh peer id from the same source
      {b, kTwo, 8s, true},   {c, kTwo, 9s, false}, {a, kOne, 29s, false}, {a, kOne, 30s, true},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(!pace.admit(step.peer, step.source, lan_addresses(1), start + step.at, false).empty(), step.admitted)
        << "at " << std::chrono::duration_cast<std::chrono::seconds>(step.at).count() << " s";
  }
}

// A peer heard while connected is dialled as soon as it is heard after its connections end, and
// takes neither its source's pause nor the minute's addresses meanwhile.
TEST(LanDatagramTest, APeerHeardWhileConnectedTakesNoPause) {
  LanDialPace pace;
  const auto a = p2p::PeerId::random();
  const auto b = p2p::PeerId::random();
  constexpr std::uint32_t kOne = 0x0a4d0002;
  constexpr std::uint32_t kTwo = 0x0a4d0003;
  const p2p::Instant start{};
  struct Step {
    p2p::PeerId peer;
    std::uint32_t source;
    p2p::Duration at;
    bool connected;
    bool admitted;
  };
  const Step steps[] = {
      {a, kOne, 0s, true, false},   {b, kOne, 1s, false, true},   // the source stays free
      {a, kTwo, 5s, true, false},   {a, kTwo, 10s, false, true},  // its connections ended: dialled at once
      {a, kTwo, 12s, false, false},                               // a dialled request keeps its pause
  };
  for (const auto& step : steps) {
    EXPECT_EQ(!pace.admit(step.peer, step.source, lan_addresses(1), start + step.at, step.connected).empty(),
              step.admitted)
        << "at " << std::chrono::duration_cast<std::chrono::seconds>(step.at).count() << " s";
  }
  LanDialPace budget;
  for (std::uint32_t i = 0; i < 10; ++i) (void)budget.admit(p2p::PeerId::random(), i, lan_addresses(16), start, true);
  EXPECT_EQ(budget.admit(p2p::PeerId::random(), 99, lan_addresses(64), start, false).size(), kLanAddressesPerMinute);
}

TEST(LanDatagramTest, AtMostSixtyFourAddressesAMinuteFromAllDatagrams) {
  LanDialPace pace;
  const p2p::Instant start{};
  std::size_t dialled = 0;
  // A flood of fresh peer ids, each from a source of its own, 16 addresses each.
  for (std::uint32_t i = 0; i < 1000; ++i) {
    dialled += pace.admit(p2p::PeerId::random(), i, lan_addresses(16, 40000), start + i * 10ms, false).size();
  }
  EXPECT_EQ(dialled, kLanAddressesPerMinute);
  // A request that only partly fits gets the addresses that do, in order.
  LanDialPace partial;
  ASSERT_EQ(partial.admit(p2p::PeerId::random(), 1, lan_addresses(60), start, false).size(), 60u);
  const auto rest = partial.admit(p2p::PeerId::random(), 2, lan_addresses(16, 5000), start + 1s, false);
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest.front().to_string(), "/ip4/10.77.0.2/tcp/5000");
  EXPECT_TRUE(partial.admit(p2p::PeerId::random(), 3, lan_addresses(1), start + 59s, false).empty());
  // The minute after the first request the budget is whole again.
  EXPECT_EQ(partial.admit(p2p::PeerId::random(), 4, lan_addresses(16), start + 60s, false).size(), 16u);
}

}  // namespace
}  // namespace corvetail::app::lan_broadcast
