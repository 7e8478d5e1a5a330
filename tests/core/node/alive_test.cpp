#include <gtest/gtest.h>

#include "../../p2p/core/stream_helpers.hpp"
#include "core/node/alive_behaviour.hpp"
#include "core/node/alive_handler.hpp"
#include "core/node/alive_protocol.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/negotiated.hpp"

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;
using p2p::ConnectionId;
using p2p::PeerId;

p2p::ConnectionEndpoint endpoint() {
  return p2p::ConnectedPoint::Dialer{*p2p::Multiaddr::parse("/ip4/8.8.8.8/tcp/1"), p2p::Endpoint::Dialer,
                                     p2p::PortUse::Reuse};
}

// ---- The behaviour's bookkeeping ----

class AliveBehaviourTest : public ::testing::Test {
 protected:
  using Command = AliveBehaviour::Command;

  ConnectionId connect(const PeerId& peer) {
    const auto id = ConnectionId{next_connection_++};
    const auto at = endpoint();
    behaviour.on_swarm_event(p2p::FromSwarm::ConnectionEstablished{peer, id, at, {}, 0});
    return id;
  }
  void disconnect(const PeerId& peer, ConnectionId id) {
    const auto at = endpoint();
    behaviour.on_swarm_event(p2p::FromSwarm::ConnectionClosed{peer, id, at, nullptr, 0});
  }
  void report(const PeerId& peer, ConnectionId id, std::uint64_t probe, bool answered, p2p::Duration rtt = 7ms) {
    behaviour.on_connection_handler_event(peer, id, ProbeResult{rtt, probe, answered});
  }

  std::string name(const PeerId& peer) const { return peer == a ? "A" : peer == b ? "B" : "?"; }
  std::string describe(Command& command) {
    if (auto* notify = std::get_if<Command::NotifyHandler>(&command.value)) {
      const auto& request = notify->event;
      EXPECT_EQ(request.sent_at, timers->now());
      return "probe " + name(notify->peer_id) + " c" + std::to_string(notify->handler.connection->value) + " #" +
             std::to_string(request.id) + " " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(request.deadline - request.sent_at).count()) +
             "s";
    }
    if (auto* close = std::get_if<Command::CloseConnection>(&command.value)) {
      return "close " + name(close->peer_id) + " c" + std::to_string(close->connection.connection->value);
    }
    auto& event = std::get<Command::GenerateEvent>(command.value).event;
    if (auto* answered = std::get_if<AliveEvent::Answered>(&event.value)) {
      return "answered " + name(answered->peer) + " c" + std::to_string(answered->connection.value);
    }
    if (auto* silent = std::get_if<AliveEvent::Silent>(&event.value)) {
      return "silent " + name(silent->peer) + " c" + std::to_string(silent->connection.value) +
             (silent->closed ? " closed" : " kept");
    }
    auto& finished = std::get<AliveEvent::EchoCheckFinished>(event.value);
    return "finished " + name(finished.peer) + (finished.any_answered ? " alive" : " dead");
  }
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    for (;;) {
      auto polled = behaviour.poll(cx);
      if (polled.is_pending()) return out;
      out.push_back(describe(*polled));
    }
  }
  using Lines = std::vector<std::string>;

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  AliveBehaviour behaviour{timers};
  PeerId a = PeerId::random();
  PeerId b = PeerId::random();
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();
  std::uint64_t next_connection_ = 1;
};

TEST_F(AliveBehaviourTest, FurtherConnectionProbesTheOlderOnesInOrder) {
  connect(a);
  EXPECT_TRUE(drain().empty());
  connect(a);
  EXPECT_EQ(drain(), Lines{"probe A c1 #0 5s"});
  connect(a);
  EXPECT_EQ(drain(), (Lines{"probe A c1 #1 5s", "probe A c2 #2 5s"}));
  connect(b);
  EXPECT_TRUE(drain().empty());
}

TEST_F(AliveBehaviourTest, OutsideACheckASilentConnectionIsClosedOnlyWhenThePeerHasAnother) {
  struct Case {
    int connections;
    bool answered;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {2, true, {"answered A c1"}},
      {2, false, {"close A c1", "silent A c1 closed"}},
      {1, false, {"silent A c1 kept"}},
  };
  for (const auto& c : cases) {
    AliveBehaviour fresh{timers};
    std::swap(behaviour, fresh);
    next_connection_ = 1;
    const auto first = connect(a);
    if (c.connections == 2) connect(a);
    drain();
    if (c.connections == 1) {
      // The probe of an earlier further connection, whose connection has gone since.
      connect(a);
      drain();
      disconnect(a, ConnectionId{2});
    }
    report(a, first, 0, c.answered);
    EXPECT_EQ(drain(), c.expected) << c.connections << " " << c.answered;
  }
}

TEST_F(AliveBehaviourTest, ProbeStartsOneEchoCheckPerPeer) {
  EXPECT_FALSE(behaviour.probe(a));
  connect(a);
  connect(a);
  drain();
  waker = p2p::CountingWaker();
  cx = waker.context();
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(behaviour.probe(a));
  EXPECT_GE(waker.count(), 1);
  EXPECT_TRUE(behaviour.is_probing(a));
  EXPECT_EQ(drain(), (Lines{"probe A c1 #1 10s", "probe A c2 #2 10s"}));
  EXPECT_TRUE(behaviour.probe(a));
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(behaviour.is_probing(b));
}

TEST_F(AliveBehaviourTest, CheckClosesTheSilentConnectionWhenAnotherAnswered) {
  const auto first = connect(a);
  const auto second = connect(a);
  drain();
  behaviour.probe(a);
  drain();
  report(a, first, 1, true);
  EXPECT_EQ(drain(), Lines{"answered A c1"});
  report(a, second, 2, false);
  EXPECT_EQ(drain(), (Lines{"close A c2", "silent A c2 closed", "finished A alive"}));
  EXPECT_FALSE(behaviour.is_probing(a));
}

TEST_F(AliveBehaviourTest, CheckWhereEveryConnectionFailsClosesNothing) {
  const auto first = connect(a);
  const auto second = connect(a);
  drain();
  behaviour.probe(a);
  drain();
  report(a, first, 1, false);
  EXPECT_TRUE(drain().empty());
  report(a, second, 2, false);
  EXPECT_EQ(drain(), (Lines{"silent A c1 kept", "silent A c2 kept", "finished A dead"}));
}

TEST_F(AliveBehaviourTest, CheckEndsWhenItsOnlyConnectionCloses) {
  const auto only = connect(a);
  behaviour.probe(a);
  drain();
  disconnect(a, only);
  EXPECT_EQ(drain(), Lines{"finished A dead"});
  report(a, only, 0, true);
  EXPECT_TRUE(drain().empty());
}

TEST_F(AliveBehaviourTest, ConnectionEstablishedDuringACheckCountsAsAnswered) {
  const auto first = connect(a);
  const auto second = connect(a);
  drain();
  behaviour.probe(a);
  drain();
  connect(a);
  EXPECT_EQ(drain(), (Lines{"probe A c1 #3 5s", "probe A c2 #4 5s"}));
  report(a, first, 1, false);
  report(a, second, 2, false);
  EXPECT_EQ(drain(), (Lines{"close A c1", "silent A c1 closed", "close A c2", "silent A c2 closed", "finished A alive"}));
}

TEST_F(AliveBehaviourTest, UnknownOutcomesChangeNothing) {
  const auto first = connect(a);
  connect(a);
  drain();
  report(a, first, 99, false);            // no such probe
  report(a, ConnectionId{42}, 0, false);  // no such connection
  report(b, first, 0, false);             // no such peer
  EXPECT_TRUE(drain().empty());
  report(a, first, 0, true);
  report(a, first, 0, true);  // a duplicate
  EXPECT_EQ(drain(), Lines{"answered A c1"});
}

TEST_F(AliveBehaviourTest, OlderConnectionsAreConfirmedByTheLatestSentAnsweredProbe) {
  EXPECT_TRUE(behaviour.older_connections_confirmed(a));
  const auto first = connect(a);
  EXPECT_TRUE(behaviour.older_connections_confirmed(a));
  timers->advance(1s);
  const auto second = connect(a);  // probe #0 on c1
  drain();
  timers->advance(1s);
  connect(a);  // probes #1 on c1 and #2 on c2
  drain();
  EXPECT_FALSE(behaviour.older_connections_confirmed(a));

  report(a, second, 2, true);
  report(a, first, 1, true);  // answers out of order: the later-sent probe first
  report(a, first, 0, true);
  EXPECT_TRUE(behaviour.older_connections_confirmed(a));
}

TEST_F(AliveBehaviourTest, AFailedProbeConfirmsNothing) {
  const auto first = connect(a);
  const auto second = connect(a);  // probe #0 on c1
  drain();
  report(a, first, 0, true);
  EXPECT_TRUE(behaviour.older_connections_confirmed(a));
  timers->advance(1s);
  connect(a);  // probes #1 on c1 and #2 on c2
  report(a, second, 2, true);
  report(a, first, 1, false);
  EXPECT_FALSE(behaviour.older_connections_confirmed(a));
}

// ---- The handler and the exchange on a stream ----

class AliveHandlerTest : public ::testing::Test {
 protected:
  using Event = AliveHandler::Event;
  using ConnEvent = p2p::ConnectionEventOf<AliveHandler>;
  using Failure = p2p::StreamUpgradeFailure<p2p::Infallible>;

  ProbeRequest request(std::uint64_t id, p2p::Duration timeout) {
    return ProbeRequest{id, timers->now(), timers->now() + timeout};
  }
  /// The request the handler hands to the connection for a new substream.
  p2p::OutboundOfferOf<AliveHandler> asked_stream() {
    auto polled = handler.poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return std::move(std::get<Event::OutboundStreamRequest>(polled->value).offer);
  }
  std::optional<ProbeResult> reported() {
    auto polled = handler.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    auto* notify = std::get_if<Event::Notify>(&polled->value);
    if (!notify) return std::nullopt;
    return notify->event;
  }
  std::unique_ptr<p2p::MemoryPipeEnd> negotiate_outbound(const ProbeRequest& info) {
    auto pipe = p2p::memory_pipe();
    handler.on_connection_event(ConnEvent::OutboundNegotiated{p2p::Negotiated::completed(std::move(pipe.left)), info});
    return std::move(pipe.right);
  }
  std::unique_ptr<p2p::MemoryPipeEnd> negotiate_inbound() {
    auto pipe = p2p::memory_pipe();
    handler.on_connection_event(ConnEvent::InboundNegotiated{p2p::Negotiated::completed(std::move(pipe.left)), {}});
    return std::move(pipe.right);
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  AliveHandler handler{timers};
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();
};

TEST_F(AliveHandlerTest, OffersTheAliveProtocolAndAsksForASubstreamPerProbe) {
  EXPECT_EQ(p2p::upgrade_protocol_names(handler.listen_protocol().upgrade),
            std::vector<std::string>{"/crvt3/alive/1.0.0"});
  EXPECT_FALSE(handler.connection_keep_alive());
  handler.on_behaviour_event(request(3, 5s));
  EXPECT_TRUE(handler.connection_keep_alive());
  timers->advance(2s);
  auto offer = asked_stream();
  EXPECT_EQ(p2p::upgrade_protocol_names(offer.upgrade), std::vector<std::string>{"/crvt3/alive/1.0.0"});
  EXPECT_EQ(offer.info.id, 3u);
  EXPECT_EQ(offer.timeout, 3s);
  EXPECT_TRUE(handler.connection_keep_alive());  // still opening
  EXPECT_TRUE(handler.poll(cx).is_pending());
}

TEST_F(AliveHandlerTest, ProbeWhoseDeadlinePassedAsksWithZeroTimeout) {
  handler.on_behaviour_event(request(1, 5s));
  timers->advance(6s);
  EXPECT_EQ(asked_stream().timeout, p2p::Duration::zero());
}

TEST_F(AliveHandlerTest, SubstreamFailuresAnswerOnlyWhenThePeerRefusedTheProtocol) {
  struct Case {
    Failure failure;
    bool answered;
  };
  std::vector<Case> cases;
  cases.push_back({Failure::negotiation_failed(), true});
  cases.push_back({Failure::timeout(), false});
  cases.push_back({Failure::io(p2p::IoError(p2p::IoErrorKind::ConnectionReset)), false});
  for (auto& c : cases) {
    handler.on_behaviour_event(request(5, 5s));
    auto offer = asked_stream();
    timers->advance(40ms);
    handler.on_connection_event(ConnEvent::OutboundUpgradeError{offer.info, std::move(c.failure)});
    EXPECT_EQ(reported(), (ProbeResult{40ms, 5, c.answered}));
    EXPECT_FALSE(handler.connection_keep_alive());
  }
}

TEST_F(AliveHandlerTest, AnyThirtyTwoBytesBackInTimeAreAnAnswer) {
  const auto probe = request(2, 5s);
  handler.on_behaviour_event(probe);
  asked_stream();
  auto peer = negotiate_outbound(probe);
  EXPECT_FALSE(reported());
  EXPECT_TRUE(handler.connection_keep_alive());
  EXPECT_EQ(p2p::testing::read_available(*peer).size(), kAlivePayloadSize);
  timers->advance(30ms);
  p2p::testing::write_now(*peer, std::string(kAlivePayloadSize, 'x'));
  EXPECT_EQ(reported(), (ProbeResult{30ms, 2, true}));
  EXPECT_TRUE(p2p::testing::at_end(*peer));  // the prober closed its side
  EXPECT_FALSE(handler.connection_keep_alive());
}

TEST_F(AliveHandlerTest, ShortOrLateAnswerIsSilence) {
  const auto probe = request(4, 5s);
  handler.on_behaviour_event(probe);
  asked_stream();
  timers->advance(1s);
  auto peer = negotiate_outbound(probe);  // four seconds left
  EXPECT_FALSE(reported());
  p2p::testing::write_now(*peer, std::string(kAlivePayloadSize - 1, 'x'));
  EXPECT_FALSE(reported());
  timers->advance(4s);
  EXPECT_EQ(reported(), (ProbeResult{5s, 4, false}));

  const auto reset = request(6, 5s);
  handler.on_behaviour_event(reset);
  asked_stream();
  auto gone = negotiate_outbound(reset);
  gone.reset();
  EXPECT_EQ(reported(), (ProbeResult{0s, 6, false}));
}

TEST_F(AliveHandlerTest, AnswersThePeersProbesFourAtATime) {
  std::vector<std::unique_ptr<p2p::MemoryPipeEnd>> peers;
  for (int i = 0; i < 5; ++i) peers.push_back(negotiate_inbound());
  EXPECT_FALSE(handler.connection_keep_alive());
  EXPECT_TRUE(p2p::testing::at_end(*peers[4]));  // the fifth was dropped
  const std::string payload(kAlivePayloadSize, 'q');
  for (int i = 0; i < 4; ++i) p2p::testing::write_now(*peers[i], payload);
  EXPECT_FALSE(reported());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p2p::testing::read_available(*peers[i]), payload);
    EXPECT_TRUE(p2p::testing::at_end(*peers[i]));
  }
  // Room again for the next one.
  auto next = negotiate_inbound();
  p2p::testing::write_now(*next, payload);
  EXPECT_FALSE(reported());
  EXPECT_EQ(p2p::testing::read_available(*next), payload);
}

TEST(AliveExchange, ProberAndResponderTalkOverOnePipe) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto pipe = p2p::memory_pipe();
  auto prober = alive_probe_exchange(std::move(pipe.left), timers, 5s);
  auto responder = alive_respond_exchange(std::move(pipe.right), timers, 10s);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  std::optional<bool> probed;
  std::optional<bool> responded;
  for (int round = 0; round < 10 && !(probed && responded); ++round) {
    if (!probed) {
      if (auto polled = prober->poll(cx); polled.is_ready()) probed = *polled;
    }
    if (!responded) {
      if (auto polled = responder->poll(cx); polled.is_ready()) responded = *polled;
    }
  }
  EXPECT_EQ(probed, true);
  EXPECT_EQ(responded, true);
}

}  // namespace
}  // namespace corvetail::core
