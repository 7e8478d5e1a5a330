// Three nodes built as start-up builds them, on 127.0.0.1: R serves as a relay, A reserves at R
// and listens through it, B reaches A only through the circuit. Everything the nodes say to
// each other over that connection (Noise, yamux, identify, requests) crosses the relay.
#include <gtest/gtest.h>

#include "core/node/relay_attempts.hpp"
#include "examples/local_nodes.hpp"

namespace corvetail::core {
namespace {

using examples::SwarmNode;

/// Whether `node` dialed `peer` through a relay.
bool relayed_connection_to(const SwarmNode& node, const p2p::PeerId& peer) {
  auto found = node.remote_addresses.find(peer);
  return found != node.remote_addresses.end() && node.connected.contains(peer) &&
         found->second.to_string().find("/p2p-circuit") != std::string::npos;
}

class RelayedNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeFlags relay_flags = desktop_node_flags();
    relay_flags.relay_server = true;
    const std::pair<SwarmNode*, NodeFlags> nodes[] = {
        {&r, relay_flags}, {&a, desktop_node_flags()}, {&b, desktop_node_flags()}};
    for (const auto& [node, flags] : nodes) {
      auto started = node->start(io, network_key, flags);
      ASSERT_TRUE(started) << started.error().message;
    }
    auto relay_addr = examples::listen_on_loopback(io, r);
    ASSERT_TRUE(relay_addr) << relay_addr.error().message;
    // What the relay hands out in its reservations; a real relay learns it from its peers.
    r.swarm->add_external_address(*relay_addr);
    const auto circuit = relay_addr->with(p2p::proto::P2p{*r.id}).with(p2p::proto::P2pCircuit{});
    ASSERT_TRUE(a.swarm->listen_on(circuit));
    ASSERT_TRUE(examples::drive_until(io, {&r, &a}, [&] { return !a.listen_addresses.empty(); }))
        << "A got no address through the relay";
    through_relay = a.listen_addresses.front();
  }

  /// Whether `node` reported the relay client event E.
  template <class E>
  static bool reported(const SwarmNode& node) {
    for (const auto& event : node.other_events) {
      auto* client = std::get_if<NodeBehaviourEvent::RelayClient>(&event.value);
      if (client && std::holds_alternative<E>(client->event)) return true;
    }
    return false;
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x5d);
  SwarmNode r, a, b;
  p2p::Multiaddr through_relay;
};

TEST_F(RelayedNodes, AReservedAtTheRelayIsReachedByBThroughTheCircuitAndAnswersARequest) {
  auto expected = r.listen_addresses.front().with(p2p::proto::P2p{*r.id}).with(p2p::proto::P2pCircuit{});
  expected.push(p2p::proto::P2p{*a.id});
  EXPECT_EQ(through_relay, expected);
  EXPECT_TRUE(reported<p2p::relay::client::ReservationReqAccepted>(a));

  ASSERT_TRUE(b.swarm->dial(p2p::dial_opts::DialOpts::peer(*a.id, {through_relay})));
  ASSERT_TRUE(examples::drive_until(io, {&r, &a, &b}, [&] {
    return relayed_connection_to(b, *a.id) && a.connected.contains(*b.id);
  })) << examples::link_state(b, a);
  EXPECT_TRUE(reported<p2p::relay::client::OutboundCircuitEstablished>(b));
  EXPECT_TRUE(reported<p2p::relay::client::InboundCircuitEstablished>(a));

  // A request-response exchange over the relayed connection: B asks, A answers.
  const ThumbsSyncRequest request{"grupo", {"cid-1"}};
  const ThumbsSyncResponse answer{{"cid-1", Bytes(3000, 0x42)}};
  b.swarm->behaviour().thumbs_sync().send_request(*a.id, request);
  using Message = ThumbsSyncEvent::Message;
  auto take_message = [](SwarmNode& node) -> std::optional<Message> {
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      auto* thumbs = std::get_if<NodeBehaviourEvent::ThumbsSync>(&event.value);
      if (!thumbs) continue;
      if (auto* message = std::get_if<Message>(&thumbs->event.value)) return std::move(*message);
    }
    return std::nullopt;
  };
  std::optional<ThumbsSyncRequest> received;
  ASSERT_TRUE(examples::drive_until(io, {&r, &a, &b}, [&] {
    auto message = take_message(a);
    if (!message) return false;
    auto* inbound = std::get_if<decltype(message->message)::Request>(&message->message.value);
    if (!inbound) return false;
    received = inbound->request;
    a.swarm->behaviour().thumbs_sync().send_response(std::move(inbound->channel), answer);
    return true;
  })) << "A never received B's request";
  EXPECT_EQ(*received, request);
  std::optional<ThumbsSyncResponse> response;
  ASSERT_TRUE(examples::drive_until(io, {&r, &a, &b}, [&] {
    auto message = take_message(b);
    if (!message) return false;
    auto* outbound = std::get_if<decltype(message->message)::Response>(&message->message.value);
    if (outbound) response = outbound->response;
    return outbound != nullptr;
  })) << "B never received A's answer";
  EXPECT_EQ(*response, answer);
}

// The relay's refusal reaches whoever picks the next relay through the whole stack, though the
// dial's error only says the circuit failed.
TEST_F(RelayedNodes, ACircuitToAPeerWithoutReservationFailsAsNoReservation) {
  const auto stranger = p2p::PeerId::random();
  auto circuit = r.listen_addresses.front().with(p2p::proto::P2p{*r.id}).with(p2p::proto::P2pCircuit{});
  circuit.push(p2p::proto::P2p{stranger});
  ASSERT_TRUE(b.swarm->dial(p2p::dial_opts::DialOpts::peer(stranger, {circuit})));
  ASSERT_TRUE(examples::drive_until(io, {&r, &a, &b}, [&] { return !b.dial_errors.empty(); }));
  const auto& failed = b.dial_errors.front();
  EXPECT_EQ(relay_failures_of(failed), (std::vector<RelayFailure>{{*r.id, RelayFailureKind::NoReservation}}))
      << failed.debug();
  EXPECT_NE(failed.display().find("Failed to connect to destination."), std::string::npos) << failed.display();
}

}  // namespace
}  // namespace corvetail::core
