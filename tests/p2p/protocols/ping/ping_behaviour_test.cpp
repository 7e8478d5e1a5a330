/*
 * Drives the ping behaviour by hand: connection reports go in, events come out through poll, and a
 * counting waker shows when the poller is told to look again.
 */
#include "p2p/protocols/ping/ping_behaviour.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::p2p::ping {
namespace {

using namespace std::chrono_literals;

TEST(PingBehaviour, YieldsReportsAsEventsOldestFirstAndWakesItsPoller) {
  Behaviour behaviour(PingConfig{15s, 20s}, std::make_shared<ManualTimerSource>());
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(behaviour.poll(cx).is_pending());

  PeerId peer = PeerId::random();
  behaviour.on_connection_handler_event(peer, ConnectionId{1}, PingResult(7ms));
  behaviour.on_connection_handler_event(peer, ConnectionId{2}, tl::unexpected(PingFailure::timeout()));
  // Two reports cost one wake: the pending poll above registered the waker, and no poll ran
  // between the reports to register it again.
  EXPECT_EQ(waker.count(), 1);

  for (ConnectionId expected : {ConnectionId{1}, ConnectionId{2}}) {
    auto polled = behaviour.poll(cx);
    ASSERT_TRUE(polled.is_ready());
    auto* generated = std::get_if<ToSwarmOf<Behaviour>::GenerateEvent>(&polled->value);
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->event.peer, peer);
    EXPECT_EQ(generated->event.connection, expected);
  }
  EXPECT_TRUE(behaviour.poll(cx).is_pending());
}

}  // namespace
}  // namespace corvetail::p2p::ping
