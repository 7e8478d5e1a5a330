// The hole-punching behaviour and its handler driven by hand: who opens the exchange, which
// dials follow its outcome, how failed listener-role dials are retried and when the attempts
// run out, and how the own candidate addresses are kept.
#include "p2p/protocols/dcutr/dcutr_behaviour.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/negotiated.hpp"

namespace corvetail::p2p::dcutr {
namespace {

const PeerId kLocal = PeerId::random();
const PeerId kRemote = PeerId::random();
const Multiaddr kCircuit = *Multiaddr::parse("/ip4/10.0.0.1/tcp/4001/p2p/" + PeerId::random().to_base58() +
                                              "/p2p-circuit/p2p/" + kRemote.to_base58());
const Multiaddr kDirect = *Multiaddr::parse("/ip4/192.0.2.7/tcp/4001");

class DcutrBehaviourTest : public ::testing::Test {
 protected:
  /// Every action the behaviour has ready.
  std::vector<Behaviour::Action> drain() {
    std::vector<Behaviour::Action> actions;
    Context cx = waker.context();
    for (auto polled = behaviour.poll(cx); polled.is_ready(); polled = behaviour.poll(cx)) {
      actions.push_back(polled.take());
    }
    return actions;
  }

  void fail_dial(ConnectionId id) {
    const std::optional<PeerId> peer = kRemote;
    const DialError error = DialError::NoAddresses{};
    behaviour.on_swarm_event(FromSwarm::DialFailure{peer, id, error});
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Behaviour behaviour{kLocal, timers};
  CountingWaker waker;
};

TEST_F(DcutrBehaviourTest, TheAcceptingSideOpensTheExchangeAndTheDialingSideWaitsForIt) {
  using EitherEvent = HandlerEventOf<ConnectionHandler>;
  Context cx = waker.context();
  auto opener = behaviour.handle_established_inbound_connection(ConnectionId::next(), kRemote, kCircuit, kDirect);
  ASSERT_TRUE(opener && opener->is_left());
  auto request = opener->poll(cx);
  ASSERT_TRUE(request.is_ready()) << "the stream is asked for at once";
  EXPECT_TRUE(std::holds_alternative<EitherEvent::OutboundStreamRequest>(request.take().value));

  auto answerer = behaviour.handle_established_outbound_connection(ConnectionId::next(), kRemote, kCircuit,
                                                                   Endpoint::Dialer, PortUse::Reuse);
  ASSERT_TRUE(answerer && answerer->is_left());
  EXPECT_TRUE(answerer->poll(cx).is_pending());

  auto direct = behaviour.handle_established_inbound_connection(ConnectionId::next(), kRemote, kDirect, kDirect);
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->is_left()) << "direct connections get the null handler";
}

TEST(DcutrHandlerTest, OnlyTheDialingSideTakesTheStreamAndTheOpenerAsksForIt) {
  auto timers = std::make_shared<ManualTimerSource>();
  CountingWaker waker;
  Context cx = waker.context();
  relayed::Handler opener(true, {kDirect}, timers);
  EXPECT_TRUE(opener.listen_protocol().upgrade.protocol_info().empty());
  EXPECT_TRUE(opener.poll(cx).is_pending()) << "nothing before the behaviour says Connect";
  opener.on_behaviour_event(relayed::Connect{});
  EXPECT_EQ(opener.attempts(), 1);
  auto request = opener.poll(cx);
  ASSERT_TRUE(request.is_ready());
  auto event = request.take();
  auto* stream = std::get_if<relayed::Handler::Event::OutboundStreamRequest>(&event.value);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->offer.upgrade.protocol, kProtocol);
  EXPECT_EQ(stream->offer.timeout, kExchangeTimeout);

  relayed::Handler answerer(false, {kDirect}, timers);
  EXPECT_EQ(answerer.listen_protocol().upgrade.protocol_info(), std::vector<std::string>{kProtocol});
}

TEST_F(DcutrBehaviourTest, AnswererDialsAtOnceAsDialerAndIsNeverRetried) {
  const ConnectionId relayed_id = ConnectionId::next();
  behaviour.on_connection_handler_event(kRemote, relayed_id,
                                        Behaviour::Handler::ToBehaviour::left(relayed::InboundConnectNegotiated{{kDirect}}));
  auto actions = drain();
  ASSERT_EQ(actions.size(), 1u);
  auto* dial = std::get_if<Behaviour::Action::Dial>(&actions[0].value);
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->opts.peer_id, kRemote);
  EXPECT_EQ(dial->opts.addresses, std::vector<Multiaddr>{kDirect});
  EXPECT_EQ(dial->opts.condition, PeerCondition::Always);
  EXPECT_EQ(dial->opts.role_override, Endpoint::Dialer);
  EXPECT_FALSE(dial->opts.extend_addresses_through_behaviour);
  fail_dial(dial->opts.connection_id);
  EXPECT_TRUE(drain().empty()) << "a failed dialer-role dial is neither retried nor reported";

  // Its success is reported like the opener's.
  behaviour.on_connection_handler_event(kRemote, relayed_id,
                                        Behaviour::Handler::ToBehaviour::left(relayed::InboundConnectNegotiated{{kDirect}}));
  const auto again = drain();
  const auto id = std::get<Behaviour::Action::Dial>(again.at(0).value).opts.connection_id;
  ASSERT_TRUE(behaviour.handle_established_outbound_connection(id, kRemote, kDirect, Endpoint::Dialer, PortUse::Reuse));
  const auto reported = drain();
  ASSERT_EQ(reported.size(), 1u);
  const auto& event = std::get<Behaviour::Action::GenerateEvent>(reported[0].value).event;
  EXPECT_EQ(event.result, id);
}

TEST_F(DcutrBehaviourTest, OpenerRetriesFailedListenerDialsTwiceThenGivesUp) {
  const ConnectionId relayed_id = ConnectionId::next();
  auto negotiated = [&] {
    behaviour.on_connection_handler_event(
        kRemote, relayed_id, Behaviour::Handler::ToBehaviour::left(relayed::OutboundConnectNegotiated{{kDirect}}));
    auto actions = drain();
    EXPECT_EQ(actions.size(), 1u);
    const auto& dial = std::get<Behaviour::Action::Dial>(actions.at(0).value);
    EXPECT_EQ(dial.opts.role_override, Endpoint::Listener);
    return dial.opts.connection_id;
  };
  for (int retry = 0; retry < 2; ++retry) {
    fail_dial(negotiated());
    auto actions = drain();
    ASSERT_EQ(actions.size(), 1u);
    auto* notify = std::get_if<Behaviour::Action::NotifyHandler>(&actions[0].value);
    ASSERT_NE(notify, nullptr) << "retry " << retry;
    EXPECT_EQ(notify->handler.connection, relayed_id) << "only the relayed connection is asked again";
    EXPECT_TRUE(notify->event.is_left());
  }
  fail_dial(negotiated());
  auto actions = drain();
  ASSERT_EQ(actions.size(), 1u);
  const auto& event = std::get<Behaviour::Action::GenerateEvent>(actions[0].value).event;
  ASSERT_FALSE(event.result);
  EXPECT_EQ(event.result.error().kind_name(), "AttemptsExceeded");
  EXPECT_EQ(event.to_string(), "Event { remote_peer_id: " + kRemote.to_base58() +
                                   ", result: Err(Error { inner: AttemptsExceeded(3) }) }");

  fail_dial(ConnectionId::next());
  EXPECT_TRUE(drain().empty()) << "a dial the behaviour did not make changes nothing";
}

TEST_F(DcutrBehaviourTest, ASuccessfulListenerDialEndsItsAttemptCount) {
  const ConnectionId relayed_id = ConnectionId::next();
  behaviour.on_connection_handler_event(kRemote, relayed_id,
                                        Behaviour::Handler::ToBehaviour::left(relayed::OutboundConnectNegotiated{{kDirect}}));
  const auto id = std::get<Behaviour::Action::Dial>(drain().at(0).value).opts.connection_id;
  ASSERT_TRUE(behaviour.handle_established_outbound_connection(id, kRemote, kDirect, Endpoint::Listener, PortUse::Reuse));
  const auto reported = drain();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(std::get<Behaviour::Action::GenerateEvent>(reported[0].value).event.result, id);
  fail_dial(id);
  EXPECT_TRUE(drain().empty()) << "no attempt count left to retry on";
}

TEST_F(DcutrBehaviourTest, FailedExchangesAreReportedOnce) {
  const HolePunchError no_addresses{HolePunchError::Kind::Protocol, HolePunchError::Violation::NoAddresses, {}, {}};
  behaviour.on_connection_handler_event(kRemote, ConnectionId::next(),
                                        Behaviour::Handler::ToBehaviour::left(relayed::InboundConnectFailed{no_addresses}));
  behaviour.on_connection_handler_event(kRemote, ConnectionId::next(),
                                        Behaviour::Handler::ToBehaviour::left(relayed::OutboundConnectFailed{no_addresses}));
  const auto actions = drain();
  ASSERT_EQ(actions.size(), 2u);
  const auto& inbound = std::get<Behaviour::Action::GenerateEvent>(actions[0].value).event;
  const auto& outbound = std::get<Behaviour::Action::GenerateEvent>(actions[1].value).event;
  EXPECT_EQ(inbound.result.error().kind_name(), "InboundError");
  EXPECT_EQ(outbound.result.error().kind_name(), "OutboundError");
  EXPECT_NE(outbound.to_string().find("OutboundError(Protocol(NoAddresses))"), std::string::npos) << outbound.to_string();
}

TEST_F(DcutrBehaviourTest, CandidatesAreTheTwentyLatestDirectAddressesEndingInTheOwnPeerId) {
  auto offer = [&](const std::string& text) {
    const Multiaddr address = *Multiaddr::parse(text);
    behaviour.on_swarm_event(FromSwarm::ExternalAddrCandidate{address});
  };
  const std::string own = "/p2p/" + kLocal.to_base58();
  offer("/ip4/198.51.100.1/tcp/1");
  offer("/ip4/198.51.100.2/tcp/1" + own);
  offer("/ip4/198.51.100.3/tcp/1/p2p/" + kRemote.to_base58() + "/p2p-circuit");
  EXPECT_EQ(behaviour.candidates(), (std::vector<Multiaddr>{*Multiaddr::parse("/ip4/198.51.100.2/tcp/1" + own),
                                                            *Multiaddr::parse("/ip4/198.51.100.1/tcp/1" + own)}));
  offer("/ip4/198.51.100.1/tcp/1");
  EXPECT_EQ(behaviour.candidates().front(), *Multiaddr::parse("/ip4/198.51.100.1/tcp/1" + own)) << "moved to the front";
  for (int port = 2; port <= 20; ++port) offer("/ip4/203.0.113.1/tcp/" + std::to_string(port));
  const auto kept = behaviour.candidates();
  ASSERT_EQ(kept.size(), kMaxCandidates);
  EXPECT_EQ(kept.front(), *Multiaddr::parse("/ip4/203.0.113.1/tcp/20" + own));
  EXPECT_EQ(kept.back(), *Multiaddr::parse("/ip4/198.51.100.1/tcp/1" + own)) << "the 21st pushed out the oldest";
}

TEST(DcutrHandlerTest, ANewerStreamReplacesTheRunningExchangeWhichTimesOutAfterTenSeconds) {
  using ConnEvent = ConnectionEventOf<relayed::Handler>;
  auto timers = std::make_shared<ManualTimerSource>();
  CountingWaker waker;
  Context cx = waker.context();
  relayed::Handler answerer(false, {kDirect}, timers);
  // The remote opens a stream and says nothing on it, twice.
  auto first = memory_pipe();
  answerer.on_connection_event(ConnEvent(ConnEvent::InboundNegotiated{Negotiated::completed(std::move(first.left)), {}}));
  auto second = memory_pipe();
  answerer.on_connection_event(ConnEvent(ConnEvent::InboundNegotiated{Negotiated::completed(std::move(second.left)), {}}));
  EXPECT_EQ(answerer.attempts(), 2);
  EXPECT_TRUE(answerer.connection_keep_alive());
  EXPECT_TRUE(answerer.poll(cx).is_pending());
  timers->advance(std::chrono::seconds(9));
  EXPECT_TRUE(answerer.poll(cx).is_pending());
  timers->advance(std::chrono::seconds(1));
  auto polled = answerer.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  auto event = polled.take();
  auto* notify = std::get_if<relayed::Handler::Event::Notify>(&event.value);
  ASSERT_NE(notify, nullptr);
  auto* failed = std::get_if<relayed::InboundConnectFailed>(&notify->event);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.kind, HolePunchError::Kind::Io);
  EXPECT_EQ(failed->error.io->kind(), IoErrorKind::TimedOut);
  EXPECT_TRUE(answerer.poll(cx).is_pending()) << "the replaced exchange reports nothing";

  relayed::Handler opener(true, {kDirect}, timers);
  for (int attempt = 0; attempt < 3; ++attempt) opener.on_behaviour_event(relayed::Connect{});
  EXPECT_FALSE(opener.connection_keep_alive()) << "three attempts: the relayed connection is no longer held open";
}

}  // namespace
}  // namespace corvetail::p2p::dcutr
