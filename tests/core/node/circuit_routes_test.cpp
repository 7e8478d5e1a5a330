#include "core/node/circuit_routes.hpp"

#include <gtest/gtest.h>

#include "../../p2p/swarm/swarm_notifications.hpp"

namespace corvetail::core {
namespace {

using p2p::Multiaddr;
using p2p::PeerId;
namespace proto = p2p::proto;

Multiaddr tcp(const char* host) { return *Multiaddr::parse(std::string("/ip4/") + host + "/tcp/4001"); }

/// A listen address through relay `relay` at `host`, ending with the node's own id.
Multiaddr relayed_listen(const char* host, const PeerId& relay, const PeerId& self) {
  return tcp(host).with(proto::P2p{relay}).with(proto::P2pCircuit{}).with(proto::P2p{self});
}

Multiaddr prefix_of(const char* host, const PeerId& relay) {
  return tcp(host).with(proto::P2p{relay}).with(proto::P2pCircuit{});
}

TEST(RelayCircuitPrefixTest, CutsAfterTheFirstCircuitComponent) {
  const PeerId relay = PeerId::random();
  const PeerId self = PeerId::random();
  const Multiaddr circuit_only = Multiaddr().with(proto::P2pCircuit{});
  struct Case {
    const char* what;
    Multiaddr address;
    std::optional<Multiaddr> prefix;
  };
  const Case cases[] = {
      {"relayed listen address", relayed_listen("203.0.113.5", relay, self), prefix_of("203.0.113.5", relay)},
      {"already a prefix", prefix_of("203.0.113.5", relay), prefix_of("203.0.113.5", relay)},
      {"two circuits", prefix_of("203.0.113.5", relay).with(proto::P2p{self}).with(proto::P2pCircuit{}),
       prefix_of("203.0.113.5", relay)},
      {"circuit first", circuit_only.with(proto::P2p{self}), circuit_only},
      {"plain tcp", tcp("203.0.113.5"), std::nullopt},
      {"quic", *Multiaddr::parse("/ip4/203.0.113.5/udp/4001/quic-v1"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_circuit_prefix(c.address), c.prefix) << c.what;
}

class CircuitRoutesTest : public ::testing::Test {
 protected:
  void listen(const Multiaddr& address) { p2p::testing::notifier(routes).new_listen_addr(address); }
  void expire(const Multiaddr& address) { p2p::testing::notifier(routes).expired_listen_addr(address); }

  CircuitRoutes routes;
  PeerId self = PeerId::random();
  PeerId relay1 = PeerId::random();
  PeerId relay2 = PeerId::random();
  PeerId peer = PeerId::random();
  PeerId priority = PeerId::random();
};

TEST_F(CircuitRoutesTest, RelayedListenAddressesComeAndGoWithTheirPrefix) {
  listen(tcp("198.51.100.7"));
  EXPECT_TRUE(routes.routes().empty());

  listen(relayed_listen("203.0.113.5", relay1, self));
  listen(prefix_of("203.0.113.5", relay1));  // same prefix without the node's own id
  ASSERT_EQ(routes.routes().size(), 1u);
  EXPECT_EQ(*routes.routes().begin(), prefix_of("203.0.113.5", relay1));

  expire(tcp("198.51.100.7"));
  EXPECT_EQ(routes.routes().size(), 1u);
  // Either address with the prefix takes it away, though the other is still a listen address.
  expire(prefix_of("203.0.113.5", relay1));
  EXPECT_TRUE(routes.routes().empty());
}

TEST_F(CircuitRoutesTest, DialAddressesThroughEveryOtherRelay) {
  listen(relayed_listen("203.0.113.9", relay2, self));
  listen(relayed_listen("203.0.113.5", relay1, self));
  routes.set_priority([this](const PeerId& p) { return p == priority; });

  // The set is in byte order: the relay at .5 comes first whatever the order of arrival.
  const auto through_both = routes.handle_pending_outbound_connection(peer);
  ASSERT_EQ(through_both.size(), 2u);
  EXPECT_EQ(through_both[0], prefix_of("203.0.113.5", relay1).with(proto::P2p{peer}));
  EXPECT_EQ(through_both[1], prefix_of("203.0.113.9", relay2).with(proto::P2p{peer}));

  const auto to_relay = routes.handle_pending_outbound_connection(relay1);
  ASSERT_EQ(to_relay.size(), 1u);
  EXPECT_EQ(to_relay[0], prefix_of("203.0.113.9", relay2).with(proto::P2p{relay1}));

  EXPECT_TRUE(routes.handle_pending_outbound_connection(priority).empty());
  EXPECT_TRUE(routes.handle_pending_outbound_connection(std::nullopt).empty());
}

TEST_F(CircuitRoutesTest, PrefixNamingNoRelayServesEveryPeer) {
  listen(Multiaddr().with(proto::P2pCircuit{}).with(proto::P2p{self}));
  const auto proposed = routes.handle_pending_outbound_connection(peer);
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0], Multiaddr().with(proto::P2pCircuit{}).with(proto::P2p{peer}));
}

TEST_F(CircuitRoutesTest, NoRoutesNoAddresses) { EXPECT_TRUE(routes.handle_pending_outbound_connection(peer).empty()); }

}  // namespace
}  // namespace corvetail::core
