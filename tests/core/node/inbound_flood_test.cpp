// A node built as start-up builds it, flooded by silent connections from several loopback
// addresses that fill its pending inbound pool and are opened again whenever it drops them:
// another node, dialling from 127.0.0.1, still gets in while the flood lasts. And connections
// that come faster than the node accepts them do not keep a drive from checking its condition.
#include <gtest/gtest.h>

#include "examples/local_nodes.hpp"
#include "tests/p2p/transports/tcp/accept_refill.hpp"
#include "tests/p2p/transports/tcp/silent_flood.hpp"

namespace corvetail::core {
namespace {

using examples::SwarmNode;

struct FloodShape {
  int addresses;
  int per_address;
};

class FloodedNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SwarmNode* node : {&listener, &peer}) {
      auto started = node->start(io, network_key);
      ASSERT_TRUE(started) << started.error().message;
    }
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x3c);
  SwarmNode listener, peer;
};

class InboundFloodTest : public FloodedNodeTest, public ::testing::WithParamInterface<FloodShape> {};

TEST_P(InboundFloodTest, PeerGetsInWhileSilentConnectionsFillThePendingPool) {
  const auto [addresses, per_address] = GetParam();
  auto address = examples::listen_on_loopback(io, listener);
  ASSERT_TRUE(address) << address.error().message;
  const auto port = std::get<p2p::proto::Tcp>(*std::next(address->begin())).port;

  p2p::testing::SilentFlood flood(port, addresses, per_address);
  const std::size_t total = static_cast<std::size_t>(addresses * per_address);
  // Every flooding connection reached the node, which holds as many as its pool takes, and the
  // flood's own thread has seen that many open: on a busy machine it may not have run yet, and
  // until it has, its count says nothing of the flood.
  const auto pool_full = [&] {
    return listener.incoming_connections >= kMainSwarmPendingIncoming &&
           listener.incoming_connections + listener.incoming_errors >= total &&
           flood.open_connections() >= static_cast<int>(kMainSwarmPendingIncoming);
  };
  ASSERT_TRUE(examples::drive_until(io, {&listener, &peer}, pool_full))
      << "the flood did not fill the pool: " << listener.incoming_connections << " admitted, "
      << listener.incoming_errors << " refused, " << flood.open_connections() << " open";

  ASSERT_TRUE(peer.swarm->dial(p2p::dial_opts::DialOpts::peer(*listener.id, {*address})));
  ASSERT_TRUE(examples::drive_until(io, {&listener, &peer}, [&] {
    return peer.outgoing_errors > 0 || (peer.connected.contains(*listener.id) && listener.connected.contains(*peer.id));
  }));
  EXPECT_EQ(peer.outgoing_errors, 0u) << "the node refused the peer during the flood: "
                                      << peer.dial_errors.front().display();
  EXPECT_TRUE(peer.connected.contains(*listener.id) && listener.connected.contains(*peer.id));
  EXPECT_GT(flood.open_connections(), 0) << "the flood was still on when the peer got in";
}

// Every accepted connection brings the next one, so the node always has an event ready: each
// drain takes a bounded batch and the drive checks its condition in between. The refill stops
// after its limit, so a drive that waits for the node's queue to empty still ends, and fails.
TEST_F(FloodedNodeTest, DriveChecksItsConditionWhileConnectionsKeepComing) {
  auto address = examples::listen_on_loopback(io, listener);
  ASSERT_TRUE(address) << address.error().message;
  const auto port = std::get<p2p::proto::Tcp>(*std::next(address->begin())).port;

  p2p::testing::AcceptRefill refill(port, 500);
  ASSERT_TRUE(refill.start()) << "the refill needs 127.0.0.2 on the loopback interface";
  ASSERT_TRUE(examples::drive_until(io, {&listener}, [&] { return listener.incoming_connections > 0; }));
  EXPECT_LT(refill.opened(), refill.limit()) << "one drain of the node took connections until they stopped coming";

  // Nothing is lost between batches: each connection, admitted or refused, ends in exactly one error.
  const auto limit = static_cast<std::size_t>(refill.limit());
  ASSERT_TRUE(examples::drive_until(io, {&listener}, [&] { return listener.incoming_errors >= limit; }))
      << refill.opened() << " opened, " << listener.incoming_connections << " admitted, "
      << listener.incoming_errors << " ended";
  EXPECT_EQ(listener.incoming_errors, limit);
}

INSTANTIATE_TEST_SUITE_P(Shapes, InboundFloodTest, ::testing::Values(FloodShape{8, 8}, FloodShape{16, 16}),
                         [](const auto& info) {
                           return std::to_string(info.param.addresses) + "x" + std::to_string(info.param.per_address);
                         });

}  // namespace
}  // namespace corvetail::core
