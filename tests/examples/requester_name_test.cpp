// The name the inbox node counts a requester under: one subscriber handed a whole IPv6 /64
// must count once however many of its addresses it posts from, an IPv4 peer reached over
// a dual-stack socket must count as the same IPv4 peer, and every peer a relay brings counts
// as that relay.
#include "examples/inbox_node/requester_name.hpp"

#include <gtest/gtest.h>

namespace corvetail::examples::inbox_node {
namespace {

struct NameCase {
  const char* ip;
  const char* name;
};

TEST(RequesterName, CountsAnIpv6NetworkOnceAndAMappedIpv4AddressAsItself) {
  const NameCase cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(requester_name(c.ip), c.name) << c.ip;
}

struct EndpointCase {
  const char* what;
  p2p::ConnectedPoint endpoint;
  std::optional<std::string> name;
};

p2p::Multiaddr address(std::string_view text) { return *p2p::Multiaddr::parse(text); }

p2p::ConnectedPoint accepted(std::string_view local, std::string_view remote) {
  return p2p::ConnectedPoint::Listener{address(local), address(remote)};
}

p2p::ConnectedPoint dialed(std::string_view remote) {
  return p2p::ConnectedPoint::Dialer{address(remote), p2p::Endpoint::Dialer, p2p::PortUse::Reuse};
}

TEST(RequesterName, APeerThroughARelayCountsAsTheRelay) {
  const std::string peer = "/p2p/12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm";
  const std::string relay = "/p2p/12D3KooWBKJ1RaX8v1ZtkS3yGa1Qa97eXhwQsZvnNbyp5ZwWEgqq";
  const EndpointCase cases[] = {
      {"accepted directly", accepted("/ip4/10.0.0.2/tcp/4001", "/ip4/192.0.2.7/tcp/51000"), "192.0.2.7"},
      {"dialed directly", dialed("/ip4/192.0.2.7/tcp/4001" + peer), "192.0.2.7"},
      {"accepted directly over IPv6", accepted("/ip6/2001:db8::2/tcp/4001", "/ip6/2001:db8:1:2::9/udp/4001/quic-v1"),
       "2001:db8:1:2::/64"},
      {"accepted through a relay", accepted("/ip4/198.51.100.9/tcp/4001" + relay + "/p2p-circuit", peer),
       "198.51.100.9"},
      {"through a relay on IPv6", accepted("/ip6/2001:db8:5:6::1/tcp/4001" + relay + "/p2p-circuit", peer),
       "2001:db8:5:6::/64"},
      {"dialed through a relay", dialed("/ip4/198.51.100.9/tcp/4001" + relay + "/p2p-circuit" + peer), "198.51.100.9"},
      {"through a relay named by DNS", accepted("/dns4/relay.example/tcp/4001" + relay + "/p2p-circuit", peer),
       "relay /dns4/relay.example/tcp/4001" + relay},
      {"no address at all", accepted("/ip4/10.0.0.2/tcp/4001", peer), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_requester(c.endpoint), c.name) << c.what;
}

}  // namespace
}  // namespace corvetail::examples::inbox_node
