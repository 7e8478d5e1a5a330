#include "p2p/protocols/autonat/autonat_instance.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/protocols/autonat/server_probes.hpp"

namespace corvetail::p2p::autonat {
namespace {

using namespace std::chrono_literals;

TEST(AutonatInstance, AnswersAndAsksOnTheProbeProtocolWithinTheProbeTimeLimit) {
  auto timers = std::make_shared<ManualTimerSource>();
  AutonatRequestResponse instance = make_autonat_request_response(kNodeProbeTimeout, timers);
  CountingWaker waker;
  Context cx = waker.context();
  const PeerId server = PeerId::random();

  // The handler answers the probe protocol.
  const Multiaddr address = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  auto handler = instance.handle_established_inbound_connection(ConnectionId::next(), PeerId::random(), address, address);
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->listen_protocol().upgrade.protocol_info(), std::vector<std::string>{kProtocolName});

  // A dial request for an unconnected server waits for the dial, at most the probe time limit.
  const auto id = instance.send_request(server, DialRequest{PeerId::random(), {address}});
  EXPECT_EQ(id.value, 1u);
  auto dial = instance.poll(cx);
  ASSERT_TRUE(dial.is_ready());
  EXPECT_TRUE(std::holds_alternative<AutonatRequestResponse::Command::Dial>(dial->value));
  timers->advance(kNodeProbeTimeout - 1s);
  EXPECT_TRUE(instance.poll(cx).is_pending());
  timers->advance(1s);
  auto timed_out = instance.poll(cx);
  ASSERT_TRUE(timed_out.is_ready());
  auto& event = std::get<AutonatRequestResponse::Command::GenerateEvent>(timed_out->value).event;
  auto& failure = std::get<AutonatRequestResponse::Event::OutboundFailure>(event.value);
  EXPECT_EQ(failure.request_id, id);
  EXPECT_EQ(failure.error.kind, request_response::OutboundFailure::Kind::Timeout);
}

using InstanceCommand = AutonatRequestResponse::Command;
using Event = AutonatRequestResponse::Event;
using EE = request_response::ExchangeEvent<DialRequest, DialResponse>;

class AutonatInstanceTest : public ::testing::Test {
 protected:
  std::vector<Event> events() {
    std::vector<Event> found;
    for (auto polled = instance.poll(cx); polled.is_ready(); polled = instance.poll(cx)) {
      auto command = polled.take();
      if (auto* generated = std::get_if<InstanceCommand::GenerateEvent>(&command.value)) {
        found.push_back(std::move(generated->event));
      }
    }
    return found;
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  AutonatRequestResponse instance = make_autonat_request_response(kNodeProbeTimeout, timers);
  CountingWaker waker;
  Context cx = waker.context();
  PeerId peer = PeerId::random();
  Multiaddr address = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
};

TEST_F(AutonatInstanceTest, EventsGoToTheServerTheClientOrNeither) {
  const ConnectionId connection = ConnectionId::next();
  ASSERT_TRUE(instance.handle_established_inbound_connection(connection, peer, address, address));
  auto [reply, answer] = oneshot<DialResponse>();
  instance.on_connection_handler_event(
      peer, connection, EE(EE::RequestReceived{request_response::InboundRequestId{1}, DialRequest{peer, {}}, std::move(reply)}));
  instance.on_connection_handler_event(peer, connection, EE(EE::ResponseSent{request_response::InboundRequestId{1}}));
  instance.send_request(peer, DialRequest{PeerId::random(), {}});
  instance.on_connection_handler_event(peer, connection,
                                       EE(EE::ResponseReceived{request_response::OutboundRequestId{1},
                                                               DialResponse{address, std::nullopt}}));
  std::vector<ProbeSide> sides;
  for (const auto& event : events()) sides.push_back(probe_side(event));
  EXPECT_EQ(sides, (std::vector<ProbeSide>{ProbeSide::Server, ProbeSide::Neither, ProbeSide::Client}));
}

TEST_F(AutonatInstanceTest, AClosedConnectionFailsTheServersOpenRequest) {
  const ConnectionId connection = ConnectionId::next();
  ASSERT_TRUE(instance.handle_established_inbound_connection(connection, peer, address, address));
  auto [reply, answer] = oneshot<DialResponse>();
  instance.on_connection_handler_event(
      peer, connection, EE(EE::RequestReceived{request_response::InboundRequestId{4}, DialRequest{peer, {}}, std::move(reply)}));
  (void)events();
  const ConnectionEndpoint endpoint = ConnectedPoint::Listener{address, address};
  instance.on_swarm_event(FromSwarm::ConnectionClosed{peer, connection, endpoint, nullptr, 0});
  auto ended = events();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(probe_side(ended[0]), ProbeSide::Server);
  auto& failure = std::get<Event::InboundFailure>(ended[0].value);
  EXPECT_EQ(failure.request_id.value, 4u);
  EXPECT_EQ(failure.error.kind, request_response::InboundFailure::Kind::ConnectionClosed);
}

TEST_F(AutonatInstanceTest, OneDialFailureEndsTheClientsRequestAndAnswersTheDialBack) {
  instance.send_request(peer, DialRequest{PeerId::random(), {}});
  (void)events();
  ServerProbes probes;
  auto [sender, answer] = oneshot<DialResponse>();
  const ConnectionId dial_back = ConnectionId::next();
  probes.ongoing.emplace(peer, OngoingProbe{ProbeId{1}, request_response::InboundRequestId{2}, {address},
                                            request_response::ResponseChannel<DialResponse>(std::move(sender)), dial_back});

  const DialError error = DialError::NoAddresses{};
  const std::optional<PeerId> failed_peer = peer;
  instance.on_swarm_event(FromSwarm::DialFailure{failed_peer, dial_back, error});
  auto probe_failure = autonat_server_on_dial_back_error(probes, failed_peer, error, dial_back);

  auto ended = events();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(probe_side(ended[0]), ProbeSide::Client);
  EXPECT_EQ(std::get<Event::OutboundFailure>(ended[0].value).error.kind,
            request_response::OutboundFailure::Kind::DialFailure);
  ASSERT_TRUE(probe_failure);
  EXPECT_EQ(probe_failure->error.debug(), "Response(DialRefused)");
  auto answered = answer.poll(cx);
  ASSERT_TRUE(answered.is_ready());
  EXPECT_EQ((*answered)->status_text, std::optional<std::string>("not-attempted no addresses"));
}

}  // namespace
}  // namespace corvetail::p2p::autonat
