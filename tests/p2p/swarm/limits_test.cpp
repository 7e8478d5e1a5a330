/*
 * Connection limits are driven the way a swarm would drive them: a handle call asks whether a
 * connection may go on, and notifications report what became of it. An empty result lets the
 * connection in, and a filled one is the refusal with its limit and kind. Hence `EXPECT_FALSE`
 * here reads as "admitted" and `EXPECT_TRUE` as "refused". A pending slot is held under the
 * connection's id until that id is established or fails, so the tests keep the ids they want to
 * release later.
 */
#include "p2p/swarm/limits.hpp"

#include <gtest/gtest.h>

#include "swarm_notifications.hpp"

namespace corvetail::p2p {
namespace {

// In order: pending incoming, pending outgoing, established incoming, established outgoing, per
// peer, total, and pending incoming from one IP address. `nullopt` means no limit, which is not
// the same as 0.
ConnectionLimitsConfig main_swarm() { return {64, 32, 256, 256, std::nullopt, std::nullopt, 8}; }

/// A remote address of its own for every `n`.
Multiaddr remote(int n) {
  return *Multiaddr::parse("/ip4/10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + "/tcp/4001");
}

TEST(ExceededTest, TextsAndDebugForm) {
  struct Case {
    Exceeded exceeded;
    const char* text;
  };
  // The wording depends on the kind, and the number is put in as it stands: a limit of 1 still
  // reads "1 established incoming connections".
  const Case cases[] = {
      {{64, LimitKind::PendingIncoming}, "connection limit exceeded: at most 64 pending incoming connections are allowed"},
      {{8, LimitKind::PendingIncomingPerIp},
       "connection limit exceeded: at most 8 pending incoming connections from one IP address are allowed"},
      {{16, LimitKind::PendingOutgoing}, "connection limit exceeded: at most 16 pending outgoing connections are allowed"},
      {{1, LimitKind::EstablishedIncoming},
       "connection limit exceeded: at most 1 established incoming connections are allowed"},
      {{256, LimitKind::EstablishedOutgoing},
       "connection limit exceeded: at most 256 established outgoing connections are allowed"},
      {{2, LimitKind::EstablishedPerPeer}, "connection limit exceeded: at most 2 established connections per peer are allowed"},
      {{3, LimitKind::EstablishedTotal}, "connection limit exceeded: at most 3 established connections are allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.exceeded.to_string(), c.text);
  EXPECT_EQ((Exceeded{64, LimitKind::PendingIncoming}).debug(), "Exceeded { limit: 64, kind: PendingIncoming }");
}

TEST(ConnectionLimitsTest, SixtyFifthPendingInboundRefusedUntilOneIsEstablishedOrFails) {
  ConnectionLimits limits(main_swarm());
  std::vector<ConnectionId> ids;
  for (int i = 0; i < 64; ++i) {
    ids.push_back(ConnectionId::next());
    ASSERT_FALSE(limits.handle_pending_inbound_connection(ids.back(), remote(i)));
  }
  // The refused connection takes no slot. One release below is therefore enough to let the next
  // one in, and the one after that is refused again.
  auto refused = limits.handle_pending_inbound_connection(ConnectionId::next(), remote(64));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->to_string(), "connection limit exceeded: at most 64 pending incoming connections are allowed");

  // Passing the check for established connections ends the pending stage, so `ids[0]` gives up its
  // slot and connection 65 gets it.
  EXPECT_FALSE(limits.handle_established_inbound_connection(ids[0], PeerId::random()));
  EXPECT_FALSE(limits.handle_pending_inbound_connection(ConnectionId::next(), remote(65)));
  EXPECT_TRUE(limits.handle_pending_inbound_connection(ConnectionId::next(), remote(66)));

  testing::notifier(limits).listen_failure(ids[1]);  // an upgrade that failed frees its slot
  EXPECT_FALSE(limits.handle_pending_inbound_connection(ConnectionId::next(), remote(67)));
}

TEST(ConnectionLimitsTest, OneAddressHoldsAtMostEightPendingInbound) {
  ConnectionLimits limits(main_swarm());
  const Multiaddr flooder = *Multiaddr::parse("/ip4/10.9.9.9/tcp/1");
  const Multiaddr flooder_other_port = *Multiaddr::parse("/ip4/10.9.9.9/tcp/2");
  std::vector<ConnectionId> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(ConnectionId::next());
    // Two ports alternate on one IP, four connections each. The ninth is refused, so the count
    // goes by IP and not by the full address.
    ASSERT_FALSE(limits.handle_pending_inbound_connection(ids.back(), i % 2 ? flooder : flooder_other_port));
  }
  auto refused = limits.handle_pending_inbound_connection(ConnectionId::next(), flooder);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (Exceeded{8, LimitKind::PendingIncomingPerIp}));
  // Other addresses, and connections through a relay, still get in.
  EXPECT_FALSE(limits.handle_pending_inbound_connection(ConnectionId::next(), remote(1)));
  EXPECT_FALSE(limits.handle_pending_inbound_connection(ConnectionId::next(), *Multiaddr::parse("/ip6/::2/tcp/1")));
  const Multiaddr relayed =
      *Multiaddr::parse("/ip4/10.9.9.9/tcp/1/p2p/" + PeerId::random().to_base58() + "/p2p-circuit");
  // Ten connections through a relay at the same IP all pass. That IP belongs to the relay and not
  // to the remote peer, so it is left out of the count per address. With 20 pending by now, the
  // overall limit of 64 is not in play.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(limits.handle_pending_inbound_connection(ConnectionId::next(), relayed));

  // A finished or failed set-up gives the address its slot back.
  EXPECT_FALSE(limits.handle_established_inbound_connection(ids[0], PeerId::random()));
  EXPECT_FALSE(limits.handle_pending_inbound_connection(ConnectionId::next(), flooder));
  // The slot freed by `ids[0]` went to the connection just before, so the address is back at
  // eight.
  EXPECT_TRUE(limits.handle_pending_inbound_connection(ConnectionId::next(), flooder));
  testing::notifier(limits).listen_failure(ids[1]);
  EXPECT_FALSE(limits.handle_pending_inbound_connection(ConnectionId::next(), flooder));
}

TEST(ConnectionLimitsTest, StoreClientRefusesEveryInboundAndSeventeenthDial) {
  // A limit of 0 refuses the very first connection, while the absent limits at the end refuse
  // nothing.
  ConnectionLimits limits({0, 16, 0, 32, std::nullopt, std::nullopt, std::nullopt});
  auto inbound = limits.handle_pending_inbound_connection(ConnectionId::next(), remote(0));
  ASSERT_TRUE(inbound);
  EXPECT_EQ(*inbound, (Exceeded{0, LimitKind::PendingIncoming}));
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(limits.handle_pending_outbound_connection(ConnectionId::next()));
  auto dial = limits.handle_pending_outbound_connection(ConnectionId::next());
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->to_string(), "connection limit exceeded: at most 16 pending outgoing connections are allowed");
}

TEST(ConnectionLimitsTest, EstablishedRefusalHasAlreadyFreedThePendingSlot) {
  ConnectionLimits limits({std::nullopt, 1, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt});
  const PeerId peer = PeerId::random();
  auto first = ConnectionId::next();
  ASSERT_FALSE(limits.handle_pending_outbound_connection(first));
  ASSERT_FALSE(limits.handle_established_outbound_connection(first, peer));
  // The notification is what counts the connection as established; the handle call before it only
  // asked for permission.
  testing::notifier(limits).established(first, peer, true);

  auto second = ConnectionId::next();
  ASSERT_FALSE(limits.handle_pending_outbound_connection(second));
  // Refused because one outgoing connection is already established. The pending slot is released
  // even so, which the last line shows: with a pending limit of 1 a new dial gets in.
  auto refused = limits.handle_established_outbound_connection(second, peer);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (Exceeded{1, LimitKind::EstablishedOutgoing}));
  // The swarm still reports the refused dial as failed, and this must not release a slot that the
  // id no longer holds.
  testing::notifier(limits).dial_failure(second, peer, DialError::Aborted{});  // changes nothing more
  EXPECT_FALSE(limits.handle_pending_outbound_connection(ConnectionId::next()));
}

TEST(ConnectionLimitsTest, FirstFailingCheckNamesTheRefusal) {
  struct Case {
    const char* name;
    ConnectionLimitsConfig config;
    LimitKind expected;
  };
  // In the first two rows both limits are already reached, so the expected kind shows which check
  // comes first. In the last row an outgoing connection fills the total and an incoming one is
  // refused by it.
  const Case cases[] = {
      {"incoming before total", {.established_incoming = 1, .established_total = 1}, LimitKind::EstablishedIncoming},
      {"per peer before total", {.established_per_peer = 1, .established_total = 1}, LimitKind::EstablishedPerPeer},
      {"total counts both directions", {.established_total = 1}, LimitKind::EstablishedTotal},
  };
  for (const auto& c : cases) {
    ConnectionLimits limits(c.config);
    const PeerId peer = PeerId::random();
    auto existing = ConnectionId::next();
    // The last argument is true for a dialed connection. The comparison goes through `string_view`
    // because comparing the bare `const char*` would compare pointers.
    testing::notifier(limits).established(existing, peer, std::string_view(c.name) == "total counts both directions");
    // The same peer as the existing connection, or the limit per peer would not be reached.
    auto refused = limits.handle_established_inbound_connection(ConnectionId::next(), peer);
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->kind, c.expected) << c.name;
  }
}

TEST(ConnectionLimitsTest, PerPeerCountFollowsClosesAndAbsentLimitsNeverRefuse) {
  ConnectionLimits limits(main_swarm());
  const PeerId peer = PeerId::random();
  std::vector<ConnectionId> ids;
  // A hundred connections to one peer stay below the 256 established incoming ones, and no limit
  // per peer is set, so none is refused.
  for (int i = 0; i < 100; ++i) {
    ids.push_back(ConnectionId::next());
    ASSERT_FALSE(limits.handle_established_inbound_connection(ids.back(), peer));
    testing::notifier(limits).established(ids.back(), peer, false);
  }
  EXPECT_EQ(limits.established_with(peer), 100u);
  testing::notifier(limits).closed(ids[0], peer, false);
  EXPECT_EQ(limits.established_with(peer), 99u);
  // Starts at 1 because `ids[0]` was closed above.
  for (std::size_t i = 1; i < ids.size(); ++i) testing::notifier(limits).closed(ids[i], peer, false);
  EXPECT_EQ(limits.established_with(peer), 0u);
}

}  // namespace
}  // namespace corvetail::p2p
