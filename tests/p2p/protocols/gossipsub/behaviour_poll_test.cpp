/*
 * Polls a behaviour by hand to check the order of its work: queued commands leave first, one for
 * each poll, and a due heartbeat runs once the queue is empty. The manual clock decides when a
 * heartbeat falls due, and the counting waker shows when the behaviour asks to be polled again.
 * The last test instead checks the connection hooks and the protocol ids of the handlers they
 * return.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "p2p/core/counting_waker.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "tests/p2p/protocols/gossipsub/small_mesh_behaviour.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

/// A behaviour with the default heartbeat: first after 5 s, then every second.
struct GossipBehaviourPoll : ::testing::Test {
  std::shared_ptr<ManualTimerSource> clock = test_clock();
  Behaviour behaviour = small_mesh_behaviour(clock);
  CountingWaker waker;
  Context cx = waker.context();

  std::optional<ToSwarmCommand> poll() {
    auto polled = behaviour.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return polled.take();
  }
  // std::get throws for anything but a Subscribe message, so a wrong command fails the test.
  static std::string subscribed_topic(const ToSwarmCommand& command) {
    const auto& notify = std::get<ToSwarmCommand::NotifyHandler>(command.value);
    return std::get<Subscribe>(std::get<handler_in::Message>(notify.event).item).topic.hash;
  }
};

TEST_F(GossipBehaviourPoll, QueuedCommandsLeaveOnePerPollBeforeAnyHeartbeat) {
  // A heartbeat is already overdue before the commands are queued, and the three polls must still
  // hand those out first.
  clock->advance(seconds(10));
  const PeerId peer = PeerId::random();
  for (const char* topic : {"a", "b", "c"}) behaviour.send_message(peer, Subscribe{TopicHash{topic}});
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    auto command = poll();
    ASSERT_TRUE(command);
    order.push_back(subscribed_topic(*command));
    EXPECT_EQ(behaviour.heartbeat_ticks(), 0U);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(poll());
  EXPECT_EQ(behaviour.heartbeat_ticks(), 1U);
}

TEST_F(GossipBehaviourPoll, HeartbeatRunsAfterTheFirstDelayAndKeepsItsPhaseAcrossStalls) {
  clock->advance(milliseconds(4900));
  // This poll leaves the waker with the timer; without it the step to 5 s would wake nobody.
  EXPECT_FALSE(poll());
  EXPECT_EQ(behaviour.heartbeat_ticks(), 0U);
  clock->advance(milliseconds(100));
  EXPECT_EQ(waker.count(), 1);  // the timer woke the task when the heartbeat fell due
  EXPECT_FALSE(poll());
  EXPECT_EQ(behaviour.heartbeat_ticks(), 1U);

  // The clock now stands at 8.5 s, so the ticks of 6, 7 and 8 s shrink to one. The next is due at
  // 9.0 s and not at 9.5 s: 8.9 s stays quiet and 9.0 s ticks.
  clock->advance(milliseconds(3500));  // three periods missed: one heartbeat
  EXPECT_FALSE(poll());
  EXPECT_EQ(behaviour.heartbeat_ticks(), 2U);
  clock->advance(milliseconds(400));
  EXPECT_FALSE(poll());
  EXPECT_EQ(behaviour.heartbeat_ticks(), 2U);
  clock->advance(milliseconds(100));  // back on the phase of the first tick
  EXPECT_FALSE(poll());
  EXPECT_EQ(behaviour.heartbeat_ticks(), 3U);
}

TEST_F(GossipBehaviourPoll, WhatTheHeartbeatQueuedLeavesFromTheNextPoll) {
  const PeerId peer = PeerId::random();
  behaviour.connected_peers()[peer] = PeerConnections{GossipPeerKind::GossipsubV11, {ConnectionId{7}}};
  behaviour.peer_topics()[peer];
  behaviour.control_pool_add(peer, Graft{TopicHash{"t"}});
  clock->advance(seconds(5));
  // Read after the clock moved, so that a wake by the timer is not counted below.
  const int wakes = waker.count();
  // The heartbeat moves the GRAFT from the control pool to the queue, yet this poll still returns
  // pending. It must wake the task itself, or the GRAFT would lie there until something else did.
  EXPECT_FALSE(poll());
  EXPECT_EQ(waker.count(), wakes + 1);  // asked to be polled again at once
  auto command = poll();
  ASSERT_TRUE(command);
  const auto& notify = std::get<ToSwarmCommand::NotifyHandler>(command->value);
  EXPECT_EQ(notify.handler.connection, ConnectionId{7});
  EXPECT_EQ(std::get<handler_in::Message>(notify.event).item, RpcItem{ControlItem{Graft{TopicHash{"t"}}}});
}

TEST_F(GossipBehaviourPoll, SubscribingWakesAParkedPoll) {
  EXPECT_FALSE(poll());
  const PeerId peer = PeerId::random();
  const ConnectedPoint listener{ConnectedPoint::Listener{Multiaddr::parse("/ip4/127.0.0.1/tcp/2").value(),
                                                         Multiaddr::parse("/ip4/127.0.0.1/tcp/3").value()}};
  behaviour.on_swarm_event(FromSwarm::ConnectionEstablished{peer, ConnectionId{1}, listener, {}, 0});
  // Taken after the connection event, so the one wake counted is that of subscribe.
  const int wakes = waker.count();
  EXPECT_TRUE(behaviour.subscribe(TopicHash{"t"}));
  EXPECT_EQ(waker.count(), wakes + 1);
  auto command = poll();
  ASSERT_TRUE(command);
  EXPECT_EQ(subscribed_topic(*command), "t");
}

TEST_F(GossipBehaviourPoll, EveryConnectionGetsAGossipHandler) {
  const auto address = Multiaddr::parse("/ip4/127.0.0.1/tcp/2").value();
  EXPECT_TRUE(behaviour.handle_pending_inbound_connection(ConnectionId{1}, address, address));
  // The behaviour adds no addresses of its own to a dial.
  EXPECT_EQ(behaviour.handle_pending_outbound_connection(ConnectionId{2}, std::nullopt, {}, Endpoint::Dialer).value(),
            std::vector<Multiaddr>{});
  auto inbound = behaviour.handle_established_inbound_connection(ConnectionId{1}, PeerId::random(), address, address);
  auto outbound = behaviour.handle_established_outbound_connection(ConnectionId{2}, PeerId::random(), address,
                                                                   Endpoint::Dialer, PortUse::Reuse);
  ASSERT_TRUE(inbound);
  ASSERT_TRUE(outbound);
  // Compared as a sequence: the newer version has to come first.
  const std::vector<std::string> ids = {"/meshsub/1.1.0", "/meshsub/1.0.0"};
  EXPECT_EQ(inbound->listen_protocol().upgrade.protocol_info(), ids);
  EXPECT_EQ(outbound->listen_protocol().upgrade.protocol_info(), ids);
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
