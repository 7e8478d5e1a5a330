#include "p2p/protocols/autonat/autonat_instance.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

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

}  // namespace
}  // namespace corvetail::p2p::autonat
