// The relay client behaviour's routing and address bookkeeping, with the transport's requests
// sent by hand and the swarm's events played by the test.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"

namespace corvetail::p2p::relay::client {
namespace {

using Action = Behaviour::Action;

const PeerId kLocal = PeerId::random();
const PeerId kRelay = PeerId::random();
const Multiaddr kRelayAddr = *Multiaddr::parse("/ip4/5.6.7.8/tcp/4001");

class RelayClientBehaviourTest : public ::testing::Test {
 protected:
  RelayClientBehaviourTest() { reset(); }
  void reset() {
    auto [tx, rx] = channel<TransportRequest>(kTransportRequestBuffer);
    to_behaviour.emplace(std::move(tx));
    behaviour.emplace(kLocal, std::move(rx), std::make_shared<ManualTimerSource>());
  }
  std::optional<Action> poll() {
    auto polled = behaviour->poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return polled.take();
  }
  /// The next action, which must be of kind T.
  template <class T>
  std::optional<T> next() {
    auto action = poll();
    if (!action) {
      ADD_FAILURE() << "the behaviour had nothing to do";
      return std::nullopt;
    }
    auto* wanted = std::get_if<T>(&action->value);
    if (!wanted) {
      ADD_FAILURE() << "the behaviour did something else";
      return std::nullopt;
    }
    return std::move(*wanted);
  }
  /// A listen request; the receiving end of its listener comes back.
  Receiver<ListenerMessage> listen() {
    auto [tx, rx] = channel<ListenerMessage>(1);
    EXPECT_TRUE(to_behaviour->try_send(ListenRequest{kRelay, kRelayAddr, std::move(tx)}));
    return std::move(rx);
  }
  void establish(ConnectionId id, const Multiaddr& address) {
    const ConnectionEndpoint endpoint = ConnectedPoint::Dialer{address, Endpoint::Dialer, PortUse::Reuse};
    (void)behaviour->handle_established_outbound_connection(id, kRelay, address, Endpoint::Dialer, PortUse::Reuse);
    behaviour->on_swarm_event(FromSwarm::ConnectionEstablished{kRelay, id, endpoint, {}, 0});
  }
  void close(ConnectionId id, const Multiaddr& address) {
    const ConnectionEndpoint endpoint = ConnectedPoint::Dialer{address, Endpoint::Dialer, PortUse::Reuse};
    behaviour->on_swarm_event(FromSwarm::ConnectionClosed{kRelay, id, endpoint, nullptr, 0});
  }
  Multiaddr relayed_address() const {
    Multiaddr out = kRelayAddr.with(proto::P2p{kRelay});
    out.push(proto::P2pCircuit{});
    out.push(proto::P2p{kLocal});
    return out;
  }
  void dial_failed(ConnectionId id, const DialError& error) {
    const std::optional<PeerId> relay = kRelay;
    behaviour->on_swarm_event(FromSwarm::DialFailure{relay, id, error});
  }
  /// The listener's channel: open (nothing in it yet) or closed (every sender gone).
  static bool closed(Receiver<ListenerMessage>& listener, Context& cx) {
    auto polled = listener.poll_recv(cx);
    return polled.is_ready() && !polled.take();
  }
  void accepted(ConnectionId id, bool renewal) {
    behaviour->on_connection_handler_event(
        kRelay, id, Behaviour::Handler::ToBehaviour::right(event::ReservationReqAccepted{renewal, std::nullopt}));
  }

  CountingWaker waker;
  Context cx = waker.context();
  std::optional<Sender<TransportRequest>> to_behaviour;
  std::optional<Behaviour> behaviour;
};

TEST_F(RelayClientBehaviourTest, WithoutADirectConnectionTheRelayIsDialedAndAFailedDialClosesTheListener) {
  auto listener = listen();
  auto dial = next<Action::Dial>();
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->opts.peer_id, kRelay);
  EXPECT_EQ(dial->opts.addresses, std::vector<Multiaddr>{kRelayAddr});
  EXPECT_EQ(dial->opts.condition, PeerCondition::DisconnectedAndNotDialing);
  EXPECT_TRUE(dial->opts.extend_addresses_through_behaviour);

  dial_failed(dial->opts.connection_id, DialError::Aborted{});
  EXPECT_TRUE(closed(listener, cx));  // every sender gone
}

TEST_F(RelayClientBehaviourTest, TheOldestDirectConnectionGetsTheRequestAndRelayedOnesDoNotCount) {
  const ConnectionId relayed = ConnectionId::next(), first = ConnectionId::next(), second = ConnectionId::next();
  establish(relayed, kRelayAddr.with(proto::P2pCircuit{}));
  establish(first, kRelayAddr);
  establish(second, kRelayAddr);
  for (auto [expected, closing] : {std::pair{first, std::optional<ConnectionId>()}, {second, first}}) {
    if (closing) close(*closing, kRelayAddr);
    auto listener = listen();
    auto notify = next<Action::NotifyHandler>();
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->handler.connection, expected);
  }
  close(relayed, kRelayAddr.with(proto::P2pCircuit{}));  // leaves the direct table alone
  EXPECT_FALSE(poll());
}

TEST_F(RelayClientBehaviourTest, TheFirstGrantConfirmsTheRelayedAddressAndTheCloseExpiresIt) {
  const ConnectionId id = ConnectionId::next();
  establish(id, kRelayAddr);
  auto listener = listen();
  ASSERT_TRUE(poll());  // the notification
  accepted(id, false);
  auto address = next<Action::ExternalAddrConfirmed>();
  ASSERT_TRUE(address);
  EXPECT_EQ(address->address, relayed_address());
  auto event = poll();
  ASSERT_TRUE(event && std::holds_alternative<Action::GenerateEvent>(event->value));

  accepted(id, true);  // a renewal only reports
  event = poll();
  ASSERT_TRUE(event && std::holds_alternative<Action::GenerateEvent>(event->value));
  EXPECT_FALSE(poll());

  close(id, kRelayAddr);
  auto gone = next<Action::ExternalAddrExpired>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->address, relayed_address());
}

TEST_F(RelayClientBehaviourTest, AConnectionClosedBeforeTheGrantExpiresNothing) {
  const ConnectionId id = ConnectionId::next();
  establish(id, kRelayAddr);
  auto listener = listen();
  ASSERT_TRUE(poll());
  close(id, kRelayAddr);
  EXPECT_FALSE(poll());
}

// The swarm turns the relay dial down when the relay is connected or already being dialled. A
// dial under way can carry the request once it connects, so the request waits for it; relayed
// connections cannot, so the request fails at once.
TEST_F(RelayClientBehaviourTest, ARelayDialTurnedDownWhileTheRelayIsBeingDialedWaitsForThatDial) {
  enum class Then { DirectConnection, DialFails, AnotherMemberTurnedDown, Nothing };
  enum class Outcome { HandedToTheConnection, ListenerClosed, StillWaiting };
  struct Case {
    const char* name;
    bool relayed_connection_open;
    Then then;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the awaited dial connects", false, Then::DirectConnection, Outcome::HandedToTheConnection},
      {"the awaited dial fails", false, Then::DialFails, Outcome::ListenerClosed},
      {"another member's dial is turned down as well", false, Then::AnotherMemberTurnedDown, Outcome::StillWaiting},
      {"the relay is connected through a relay only", true, Then::Nothing, Outcome::ListenerClosed},
  };
  const DialError turned_down = DialError::DialPeerConditionFalse{PeerCondition::DisconnectedAndNotDialing};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (c.relayed_connection_open) establish(ConnectionId::next(), kRelayAddr.with(proto::P2pCircuit{}));
    auto listener = listen();
    auto dial = next<Action::Dial>();
    ASSERT_TRUE(dial);
    dial_failed(dial->opts.connection_id, turned_down);
    EXPECT_FALSE(poll());

    const ConnectionId awaited = ConnectionId::next();
    switch (c.then) {
      case Then::DirectConnection: establish(awaited, kRelayAddr); break;
      case Then::DialFails: dial_failed(awaited, DialError::Aborted{}); break;
      case Then::AnotherMemberTurnedDown: dial_failed(awaited, turned_down); break;
      case Then::Nothing: break;
    }
    switch (c.outcome) {
      case Outcome::HandedToTheConnection: {
        auto notify = next<Action::NotifyHandler>();
        ASSERT_TRUE(notify);
        EXPECT_EQ(notify->handler.connection, awaited);
        // The reservation's address moved with it: its grant confirms the address.
        accepted(awaited, false);
        auto address = next<Action::ExternalAddrConfirmed>();
        ASSERT_TRUE(address);
        EXPECT_EQ(address->address, relayed_address());
        break;
      }
      case Outcome::ListenerClosed: EXPECT_TRUE(closed(listener, cx)); break;
      case Outcome::StillWaiting:
        EXPECT_FALSE(closed(listener, cx));
        EXPECT_FALSE(poll());
        break;
    }
  }
}

}  // namespace
}  // namespace corvetail::p2p::relay::client
