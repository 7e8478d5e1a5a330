#include <gtest/gtest.h>

#include "p2p/swarm/address_cache.hpp"
#include "p2p/swarm/address_scope.hpp"
#include "p2p/swarm/address_set.hpp"
#include "swarm_notifications.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

Multiaddr tcp(int port) { return addr("/ip4/198.51.100.1/tcp/" + std::to_string(port)); }

TEST(PeerAddressesTest, CompletesAddressesWithThePeerAndRefusesOtherPeers) {
  PeerAddresses cache;
  const PeerId peer = PeerId::random();
  const PeerId other = PeerId::random();
  EXPECT_FALSE(cache.add(peer, tcp(1).with(proto::P2p{other})));
  EXPECT_FALSE(cache.get(peer));

  EXPECT_TRUE(cache.add(peer, tcp(1)));
  EXPECT_FALSE(cache.add(peer, tcp(1).with(proto::P2p{peer}))) << "same address once completed";
  EXPECT_EQ(cache.get(peer), (std::vector<Multiaddr>{tcp(1).with(proto::P2p{peer})}));
}

TEST(PeerAddressesTest, NewestAddressFirstAndEleventhPushesOutLeastRecent) {
  PeerAddresses cache;
  const PeerId peer = PeerId::random();
  for (int port = 1; port <= 10; ++port) EXPECT_TRUE(cache.add(peer, tcp(port)));
  EXPECT_FALSE(cache.add(peer, tcp(1))) << "refreshing, not new";
  EXPECT_TRUE(cache.add(peer, tcp(11)));
  auto cached = *cache.get(peer);
  ASSERT_EQ(cached.size(), 10u);
  EXPECT_EQ(cached.front(), tcp(11).with(proto::P2p{peer}));
  EXPECT_EQ(cached[1], tcp(1).with(proto::P2p{peer}));
  EXPECT_EQ(std::count(cached.begin(), cached.end(), tcp(2).with(proto::P2p{peer})), 0) << "least recent gone";
}

TEST(PeerAddressesTest, LeastRecentlyUsedPeerIsEvictedAndGetAndRemoveCountAsUse) {
  PeerAddresses cache(3);
  std::vector<PeerId> peers{PeerId::random(), PeerId::random(), PeerId::random()};
  for (const auto& peer : peers) cache.add(peer, tcp(1));
  ASSERT_TRUE(cache.get(peers[0]));              // peers[1] is now least recent
  EXPECT_FALSE(cache.remove(peers[1], tcp(9)));  // ... but a remove counts as use: peers[2]
  cache.add(PeerId::random(), tcp(1));
  EXPECT_FALSE(cache.get(peers[2]));
  EXPECT_TRUE(cache.get(peers[0]));
  EXPECT_TRUE(cache.get(peers[1]));
}

TEST(PeerAddressesTest, HundredPeersByDefault) {
  PeerAddresses cache;
  const PeerId oldest = PeerId::random();
  cache.add(oldest, tcp(1));
  for (int i = 0; i < 99; ++i) cache.add(PeerId::random(), tcp(1));
  const PeerId next_oldest = PeerId::random();
  cache.add(next_oldest, tcp(1));  // the 101st peer
  EXPECT_FALSE(cache.get(oldest));
  EXPECT_TRUE(cache.get(next_oldest));
}

TEST(PeerAddressesTest, RemoveAnswersWhetherAnAddressWentAndKeepsEmptyPeer) {
  PeerAddresses cache;
  const PeerId peer = PeerId::random();
  EXPECT_FALSE(cache.remove(peer, tcp(1))) << "peer not cached";
  cache.add(peer, tcp(1));
  EXPECT_FALSE(cache.remove(peer, tcp(1).with(proto::P2p{PeerId::random()})));
  EXPECT_TRUE(cache.remove(peer, tcp(1)));
  EXPECT_FALSE(cache.remove(peer, tcp(1)));
  EXPECT_EQ(cache.get(peer), std::vector<Multiaddr>{});
}

TEST(ListenAddressesTest, AnswersWhetherTheSetChanged) {
  ListenAddresses set;
  auto notify = testing::notifier(set);
  EXPECT_TRUE(notify.new_listen_addr(tcp(1)));
  EXPECT_FALSE(notify.new_listen_addr(tcp(1)));
  EXPECT_FALSE(notify.expired_listen_addr(tcp(2)));
  EXPECT_FALSE(notify.confirmed(tcp(2)));
  EXPECT_TRUE(notify.expired_listen_addr(tcp(1)));
  EXPECT_TRUE(set.addresses().empty());
}

TEST(PeerAddressesTest, FollowsReportedAddressesAndTransportDialFailures) {
  PeerAddresses cache;
  auto notify = testing::notifier(cache);
  const PeerId peer = PeerId::random();
  EXPECT_TRUE(notify.peer_external_addr(peer, tcp(1)));
  EXPECT_TRUE(notify.peer_external_addr(peer, tcp(2)));

  DialErrors failed;
  failed.emplace_back(tcp(1).with(proto::P2p{peer}), TransportError<IoError>::not_supported(tcp(1)));
  failed.emplace_back(tcp(9), TransportError<IoError>::not_supported(tcp(9)));
  EXPECT_TRUE(notify.dial_failure(ConnectionId::next(), peer, DialError::Transport{failed}));
  EXPECT_EQ(cache.get(peer), std::vector<Multiaddr>{tcp(2).with(proto::P2p{peer})});

  // Without a peer, or with another kind of error, nothing changes.
  EXPECT_FALSE(notify.dial_failure(ConnectionId::next(), std::nullopt, DialError::Transport{failed}));
  EXPECT_FALSE(notify.dial_failure(ConnectionId::next(), peer, DialError::Aborted{}));
  EXPECT_FALSE(notify.new_listen_addr(tcp(3)));
  EXPECT_EQ(cache.get(peer)->size(), 1u);
}

TEST(TranslateListenAddressTest, ReplacesTheHostComponent) {
  struct Case {
    const char* listen;
    const char* observed;
    std::optional<const char*> expected;
  };
  const Case cases[] = {
      {"/ip4/0.0.0.0/tcp/4001", "/ip4/203.0.113.7/tcp/55012", "/ip4/203.0.113.7/tcp/4001"},
      {"/ip6/::/tcp/4001", "/ip4/203.0.113.7/tcp/55012", "/ip4/203.0.113.7/tcp/4001"},
      {"/dns4/example.com/tcp/4001", "/ip6/2a01:4f8::7/udp/9", "/ip6/2a01:4f8::7/tcp/4001"},
      {"/ip4/0.0.0.0/tcp/4001", "/dns/example.com/tcp/1", "/dns/example.com/tcp/4001"},
      {"/p2p-circuit", "/ip4/203.0.113.7/tcp/55012", std::nullopt},
      {"/ip4/0.0.0.0/tcp/4001", "/tcp/1", std::nullopt},
      {"/ip4/0.0.0.0/tcp/4001", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto observed = std::string_view(c.observed).empty() ? Multiaddr() : addr(c.observed);
    auto result = translate_listen_address(addr(c.listen), observed);
    if (c.expected) {
      ASSERT_TRUE(result) << c.listen << " " << c.observed;
      EXPECT_EQ(*result, addr(*c.expected));
    } else {
      EXPECT_FALSE(result) << c.listen << " " << c.observed;
    }
  }
  EXPECT_FALSE(translate_listen_address(Multiaddr(), addr("/ip4/1.2.3.4")));
}

TEST(ClassifyMultiaddrTest, ScopesByFirstIpComponent) {
  struct Case {
    const char* address;
    AddressScope scope;
  };
  const Case cases[] = {
      {"/ip4/203.0.113.7/tcp/4001", AddressScope::Public},
      {"/ip4/127.0.0.1/tcp/4001", AddressScope::Loopback},
      {"/ip4/10.1.2.3/tcp/1", AddressScope::Private},
      {"/ip4/172.16.0.1/tcp/1", AddressScope::Private},
      {"/ip4/172.32.0.1/tcp/1", AddressScope::Public},
      {"/ip4/192.168.1.5/tcp/1", AddressScope::Private},
      {"/ip4/169.254.1.1/tcp/1", AddressScope::Private},
      {"/ip4/100.63.0.1/tcp/1", AddressScope::Public},
      {"/ip4/100.64.0.9/tcp/1", AddressScope::Private},
      {"/ip4/100.127.255.255/tcp/1", AddressScope::Private},
      {"/ip4/100.128.0.1/tcp/1", AddressScope::Public},
      {"/ip4/172.15.0.1/tcp/1", AddressScope::Public},
      {"/ip4/172.31.9.9/tcp/1", AddressScope::Private},
      {"/ip4/0.0.0.0/tcp/1", AddressScope::Private},
      {"/ip4/0.1.2.3/tcp/1", AddressScope::Public},
      {"/ip6/::1/tcp/1", AddressScope::Loopback},
      {"/ip6/::/tcp/1", AddressScope::Private},
      {"/ip6/fe80::1/tcp/1", AddressScope::Private},
      {"/ip6/febf::1/tcp/1", AddressScope::Private},
      {"/ip6/fd00::1/tcp/1", AddressScope::Private},
      {"/ip6/2a01:4f8::7/tcp/1", AddressScope::Public},
      // A mapped IPv4 address is judged by the address inside it.
      {"/ip6/::ffff:127.0.0.1/tcp/1", AddressScope::Loopback},
      {"/ip6/::ffff:192.168.1.5/tcp/1", AddressScope::Private},
      {"/ip6/::ffff:203.0.113.7/tcp/1", AddressScope::Public},
      {"/dns4/example.com/tcp/1", AddressScope::Public},
      {"/dns4/localhost/tcp/1", AddressScope::Public},
      {"/ip4/203.0.113.7/tcp/1/p2p-circuit", AddressScope::Relayed},
      {"/dns/example.com/tcp/1/ip4/127.0.0.1", AddressScope::Loopback},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_multiaddr(addr(c.address)), c.scope) << c.address;
}

TEST(IsPublicAddressTest, ClassThenIpv6Texts) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"/ip4/203.0.113.7/tcp/4001", true},
      {"/ip4/100.64.0.9/tcp/4001", false},
      {"/ip4/192.168.1.5/tcp/4001", false},
      {"/ip4/127.0.0.1/tcp/4001", false},
      {"/ip6/2a01:4f8::7/tcp/4001", true},
      {"/ip6/2002:c000:204::1/tcp/4001", false},
      {"/ip6/2001:0:4136:e378:8000:63bf:3fff:fdd2/tcp/4001", false},
      {"/ip6/::ffff:10.0.0.1/tcp/4001", false},
      {"/ip4/203.0.113.7/tcp/4001/p2p-circuit", false},
      {"/dns4/example.com/tcp/4001/p2p-circuit", false},
      {"/dns4/example.com/tcp/4001", true},
      {"/ip6/fd0::1/tcp/4001", false},  // public by range, refused by its text
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_address(addr(c.address)), c.is_public) << c.address;
}

TEST(IsPublicAddressTest, TextTestMatchesWrittenGroupsOnly) {
  EXPECT_TRUE(has_private_ip6_text("/ip4/1.2.3.4/tcp/1/ip6/fd0::1"));
  EXPECT_FALSE(has_private_ip6_text("/ip6/2a01::fd/tcp/1"));
  EXPECT_TRUE(has_private_ip6_text("/ip6/::1/tcp/1"));
  EXPECT_FALSE(has_private_ip6_text("/ip6/::1"));
}

}  // namespace
}  // namespace corvetail::p2p
