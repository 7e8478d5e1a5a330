// The relay watch over a recording swarm: what it plans for each relay of the reservation
// table, and a reservation lost (its circuit listener closed, or the relay's connection gone)
// being asked for again at the next watch.
#include "app/swarm_task/connections/relay_watch.hpp"

#include <gtest/gtest.h>

#include "app/swarm_task/connections/peer_events.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::addr;
using testing::FakeSwarmPort;
using testing::new_peer;

RelayListener reserved_at(const p2p::PeerId& relay, std::optional<p2p::ListenerId> listener) {
  const std::string base = "/ip4/198.51.100.7/tcp/4001";
  return {listener, addr(base), addr(base + "/p2p/" + relay.to_base58() + "/p2p-circuit")};
}

TEST(RelayWatchTest, EachRelayIsRedialledReReservedOrLeftAlone) {
  FakeSwarmPort swarm;
  const auto gone = new_peer();
  const auto unreserved = new_peer();
  const auto fine = new_peer();
  std::map<p2p::PeerId, RelayListener> relays{{gone, reserved_at(gone, std::nullopt)},
                                              {unreserved, reserved_at(unreserved, std::nullopt)},
                                              {fine, reserved_at(fine, p2p::ListenerId::next())}};
  swarm.connected = {unreserved, fine};
  std::map<p2p::PeerId, RelayRepair> plan;
  for (const auto& [relay, repair] : relay_watch_plan(relays, swarm)) plan[relay] = repair;
  EXPECT_EQ(plan, (std::map<p2p::PeerId, RelayRepair>{{gone, RelayRepair::Redial}, {unreserved, RelayRepair::Rereserve}}));

  run_relay_watch(swarm, relays);
  ASSERT_EQ(swarm.dials.size(), 1u);
  EXPECT_EQ(swarm.dials[0].addresses.at(0), addr("/ip4/198.51.100.7/tcp/4001/p2p/" + gone.to_base58()));
  EXPECT_EQ(swarm.listened, std::vector{relays[unreserved].circuit});
  EXPECT_TRUE(relays[unreserved].listener) << "the new listener is recorded";
  run_relay_watch(swarm, relays);
  EXPECT_EQ(swarm.listened.size(), 1u) << "a recorded listener is not asked again";
}

TEST(RelayWatchTest, AFailedReReservationIsTriedAgainAtTheNextWatch) {
  FakeSwarmPort swarm;
  p2p::testing::LogCapture log;
  const auto relay = new_peer();
  std::map<p2p::PeerId, RelayListener> relays{{relay, reserved_at(relay, std::nullopt)}};
  swarm.connected = {relay};
  swarm.listen_error = "reservation refused";
  run_relay_watch(swarm, relays);
  EXPECT_FALSE(relays[relay].listener);
  EXPECT_EQ(log.lines_with("re-reserva en").size(), 2u) << "the attempt and its failure";
  swarm.listen_error.reset();
  run_relay_watch(swarm, relays);
  EXPECT_EQ(swarm.listened.size(), 2u);
  EXPECT_TRUE(relays[relay].listener);
}

// The swarm closes the circuit listener when the reservation ends (expired, refused on renewal,
// or the relay went away); the watch after that asks again, and again once the relay is back.
TEST(RelayWatchTest, AReservationLostIsRequestedAgainAtTheNextWatch) {
  FakeSwarmPort swarm;
  PeerState state;
  const auto relay = new_peer();
  const auto listener = p2p::ListenerId::next();
  state.relay_listeners[relay] = reserved_at(relay, listener);
  swarm.connected = {relay};
  const PeerEventScope scope{swarm, state, p2p::Instant{}};

  handle_listener_closed(scope, {listener, {}, {}});
  EXPECT_FALSE(state.relay_listeners[relay].listener);
  run_relay_watch(swarm, state.relay_listeners);
  EXPECT_EQ(swarm.listened, std::vector{state.relay_listeners[relay].circuit});
  EXPECT_TRUE(state.relay_listeners[relay].listener);

  // The relay restarts: the connection and the listener go; the watch dials, then re-reserves.
  swarm.connected.clear();
  handle_listener_closed(scope, {*state.relay_listeners[relay].listener, {}, {}});
  const auto dials_before = swarm.dials.size();
  run_relay_watch(swarm, state.relay_listeners);
  EXPECT_EQ(swarm.dials.size(), dials_before + 1);
  EXPECT_EQ(swarm.listened.size(), 1u) << "no reservation without a connection";
  swarm.connected = {relay};
  run_relay_watch(swarm, state.relay_listeners);
  EXPECT_EQ(swarm.listened.size(), 2u);
  EXPECT_TRUE(state.relay_listeners[relay].listener);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
