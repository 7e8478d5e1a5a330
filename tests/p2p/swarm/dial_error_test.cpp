/*
 * These tests pin the exact texts of dial and listen errors, the conversion of a pending
 * connection's failure into the public error, and the way dial options settle on a peer id. The
 * text tests are tables of an error beside its expected strings, checked in a loop. Conversions
 * are checked through `get`, which yields something false unless the error holds the kind asked
 * for. Peer ids are random, so expected strings are put together from the same id rather than
 * written out.
 */
#include "p2p/swarm/dial_error.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p {
namespace {

// The fields match the endpoint text spelled out in the first test; changing the address, role or
// port use here breaks the expected strings there.
ConnectionEndpoint dialer() { return ConnectedPoint::Dialer{addr("/ip4/127.0.0.1/tcp/1"), Endpoint::Dialer, PortUse::Reuse}; }
// The first address is the local one and the second the address to send back to, as the expected
// listener text shows by its two different ports.
ConnectionEndpoint listener() {
  return ConnectedPoint::Listener{addr("/ip4/127.0.0.1/tcp/1"), addr("/ip4/127.0.0.1/tcp/2")};
}

TEST(DialErrorTest, DisplayAndDebugTexts) {
  const PeerId peer = PeerId::random();
  const std::string endpoint = "Dialer { address: /ip4/127.0.0.1/tcp/1, role_override: Dialer, port_use: Reuse }";
  struct Case {
    DialError error;
    std::string display;
    std::string debug;
  };
  // Display is the sentence for people and debug the structure. A denied dial displays as plain
  // "Dial error" and shows its cause, "refused", only in the debug form, while a kind without data
  // debugs as its bare name.
  const Case cases[] = {
      {DialError::LocalPeerId{dialer()}, "Dial error: tried to dial local peer id at " + endpoint + ".",
       "LocalPeerId { endpoint: " + endpoint + " }"},
      {DialError::NoAddresses{}, "Dial error: no addresses for peer.", "NoAddresses"},
      {DialError::Aborted{}, "Dial error: Pending connection attempt has been aborted.", "Aborted"},
      {DialError::WrongPeerId{peer, dialer()}, "Dial error: Unexpected peer ID " + peer.to_base58() + " at " + endpoint + ".",
       "WrongPeerId { obtained: " + peer.debug() + ", endpoint: " + endpoint + " }"},
      {DialError::Denied{ConnectionDenied{Error{"refused"}}}, "Dial error",
       "Denied { cause: ConnectionDenied { inner: refused } }"},
      {DialError::DialPeerConditionFalse{PeerCondition::NotDialing},
       "Dial error: dial condition was configured to only happen if there is currently no ongoing dialing attempt "
       "(`PeerCondition::NotDialing`), but a dial is in progress, thus cancelling new dial.",
       "DialPeerConditionFalse(NotDialing)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// The entries follow each other in the order they were added, each in its own parentheses, with no
// comma or space between ")" and "(". The address appears twice in an entry because the transport
// error's own text names it again.
TEST(DialErrorTest, TransportListsEveryAddressWithNothingBetween) {
  DialErrors errors;
  errors.emplace_back(addr("/ip4/127.0.0.1/tcp/1"), TransportError<IoError>::not_supported(addr("/ip4/127.0.0.1/tcp/1")));
  errors.emplace_back(addr("/dns4/x.example/tcp/2"), TransportError<IoError>::not_supported(addr("/dns4/x.example/tcp/2")));
  DialError error = DialError::Transport{errors};
  EXPECT_EQ(error.display(),
            "Failed to negotiate transport protocol(s): ["
            "(/ip4/127.0.0.1/tcp/1: Multiaddr is not supported: /ip4/127.0.0.1/tcp/1)"
            "(/dns4/x.example/tcp/2: Multiaddr is not supported: /dns4/x.example/tcp/2)]");
}

TEST(DialErrorTest, PendingFailuresConvertKindByKind) {
  const PeerId peer = PeerId::random();
  DialErrors errors;
  errors.emplace_back(addr("/ip4/127.0.0.1/tcp/1"), TransportError<IoError>::not_supported(addr("/ip4/127.0.0.1/tcp/1")));
  errors.emplace_back(addr("/ip4/127.0.0.1/tcp/2"), TransportError<IoError>::not_supported(addr("/ip4/127.0.0.1/tcp/2")));

  auto transport = DialError::from_pending(PendingOutboundFailure::Transport{errors});
  // An assertion rather than an expectation: the next line dereferences the same result, so the
  // test has to stop here if the kind is wrong.
  ASSERT_TRUE(transport.get<DialError::Transport>());
  // Both failed addresses survive the conversion, not just the first or the last.
  EXPECT_EQ(transport.get<DialError::Transport>()->errors.size(), 2u);
  EXPECT_TRUE(DialError::from_pending(PendingOutboundFailure::Aborted{}).get<DialError::Aborted>());
  auto wrong = DialError::from_pending(PendingOutboundFailure::WrongPeerId{peer, dialer()});
  ASSERT_TRUE(wrong.get<DialError::WrongPeerId>());
  EXPECT_EQ(wrong.get<DialError::WrongPeerId>()->obtained, peer);
  // The endpoint is carried over whole, so it still answers as the dialing side.
  EXPECT_TRUE(wrong.get<DialError::WrongPeerId>()->endpoint.dialer());
  EXPECT_TRUE(DialError::from_pending(PendingOutboundFailure::LocalPeerId{dialer()}).get<DialError::LocalPeerId>());

  // An inbound failure wraps a single transport error where the outbound one takes a list, since
  // an incoming connection has one address to fail on while a dial may try several.
  auto inbound = ListenError::from_pending(
      PendingInboundFailure::Transport{TransportError<IoError>::not_supported(addr("/ip4/127.0.0.1/tcp/1"))});
  ASSERT_TRUE(inbound.get<ListenError::Transport>());
  auto inbound_wrong = ListenError::from_pending(PendingInboundFailure::WrongPeerId{peer, listener()});
  ASSERT_TRUE(inbound_wrong.get<ListenError::WrongPeerId>());
  EXPECT_EQ(inbound_wrong.get<ListenError::WrongPeerId>()->obtained, peer);
}

TEST(ListenErrorTest, DisplayTexts) {
  const PeerId peer = PeerId::random();
  const std::string endpoint = "Listener { local_addr: /ip4/127.0.0.1/tcp/1, send_back_addr: /ip4/127.0.0.1/tcp/2 }";
  struct Case {
    ListenError error;
    std::string display;
  };
  // Unlike the dial error, a denied listen error says "Denied" in its display text, yet the inner
  // cause "x" stays out of it too. The transport row likewise leaves out the address that failed.
  const Case cases[] = {
      {ListenError::Aborted{}, "Listen error: Pending connection attempt has been aborted."},
      {ListenError::WrongPeerId{peer, listener()}, "Listen error: Unexpected peer ID " + peer.to_base58() + " at " + endpoint + "."},
      {ListenError::LocalPeerId{listener()}, "Listen error: Local peer ID at " + endpoint + "."},
      {ListenError::Denied{ConnectionDenied{Error{"x"}}}, "Listen error: Denied: connection denied"},
      {ListenError::Transport{TransportError<IoError>::not_supported(addr("/ip4/127.0.0.1/tcp/1"))},
       "Listen error: Failed to negotiate transport protocol(s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// An explicit `peer_id` or a peer id at the end of the first address decides; with neither the
// answer is `nullopt`.
TEST(DialOptsTest, PeerIdFromOptionsOrTheFirstAddressOnly) {
  const PeerId a = PeerId::random(), b = PeerId::random();
  auto with_peer = addr("/ip4/127.0.0.1/tcp/1").with(proto::P2p{a});
  auto other = addr("/ip4/127.0.0.1/tcp/2").with(proto::P2p{b});
  EXPECT_EQ(dial_opts::DialOpts::address(with_peer).dial_peer_id(), a);
  dial_opts::DialOpts opts;
  // The first address names no peer and the second ends in `b`. The answer is still `nullopt`, and
  // becomes `b` only once the option itself is set.
  opts.addresses = {addr("/ip4/127.0.0.1/tcp/1"), other};
  EXPECT_EQ(opts.dial_peer_id(), std::nullopt) << "only the first address counts";
  opts.peer_id = b;
  EXPECT_EQ(opts.dial_peer_id(), b);
  EXPECT_EQ(dial_opts::DialOpts().dial_peer_id(), std::nullopt);
  // Each set of options draws its own connection id when it is constructed, so two default ones
  // must differ.
  EXPECT_NE(dial_opts::DialOpts().connection_id, dial_opts::DialOpts().connection_id);
}

}  // namespace
}  // namespace corvetail::p2p
