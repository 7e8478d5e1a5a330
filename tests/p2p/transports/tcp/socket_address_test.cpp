// Which multiaddrs the TCP transport takes, and what it makes of them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "p2p/transports/tcp/socket_address.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

const std::string kPeer = "/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";

struct Conversion {
  std::string address;
  std::optional<std::string> socket_address;
};

TEST(TcpSocketAddress, AnIpAndAPortFollowedOnlyByPeers) {
  const Conversion cases[] = {
      {"/ip4/10.0.0.2/tcp/4001", "10.0.0.2:4001"},
      {"/ip4/10.0.0.2/tcp/4001" + kPeer, "10.0.0.2:4001"},
      {"/ip4/10.0.0.2/tcp/4001" + kPeer + kPeer, "10.0.0.2:4001"},
      // Nothing in front of the IP: the dial filter checks an address's one network part.
      {kPeer + "/ip4/10.0.0.2/tcp/4001", std::nullopt},
      {"/ip4/10.77.0.5/tcp/80/ip4/203.0.113.9/tcp/443", std::nullopt},
      {"/dns4/example.com/tcp/1/ip4/10.0.0.2/tcp/4001", std::nullopt},
      {"/ip6/fe80::1/tcp/80", "[fe80::1]:80"},
      {"/ip4/10.0.0.2/tcp/0", "10.0.0.2:0"},
      {"/dns4/example.com/tcp/4001", std::nullopt},
      {"/ip4/10.0.0.2/udp/4001", std::nullopt},
      {"/ip4/10.0.0.2/tcp/4001/ws", std::nullopt},
      {"/ip4/10.0.0.2/tcp/1/tcp/2", std::nullopt},
      {"/tcp/4001", std::nullopt},
      {"/ip4/10.0.0.2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto converted = tcp_multiaddr_to_socketaddr(addr(c.address));
    ASSERT_EQ(converted.has_value(), c.socket_address.has_value()) << c.address;
    if (converted) {
      EXPECT_EQ(converted->to_string(), *c.socket_address) << c.address;
    }
  }
}

TEST(TcpSocketAddress, RoundTripsThroughMultiaddrAndSockaddr) {
  for (const char* text : {"/ip4/127.0.0.1/tcp/65535", "/ip6/::1/tcp/1"}) {
    auto socket_address = tcp_multiaddr_to_socketaddr(addr(text));
    ASSERT_TRUE(socket_address);
    EXPECT_EQ(tcp_ip_to_multiaddr(socket_address->ip, socket_address->port), addr(text));
    sockaddr_storage storage;
    to_sockaddr(*socket_address, storage);
    EXPECT_EQ(from_sockaddr(storage), socket_address);
  }
}

TEST(TcpSocketAddress, UnspecifiedAddresses) {
  EXPECT_TRUE(is_unspecified(tcp_multiaddr_to_socketaddr(addr("/ip4/0.0.0.0/tcp/1"))->ip));
  EXPECT_TRUE(is_unspecified(tcp_multiaddr_to_socketaddr(addr("/ip6/::/tcp/1"))->ip));
  EXPECT_FALSE(is_unspecified(tcp_multiaddr_to_socketaddr(addr("/ip4/0.0.0.1/tcp/1"))->ip));
}

}  // namespace
}  // namespace corvetail::p2p
