// Ping streams stay open for the life of a connection but are no reason to keep it: a pair of
// nodes that only ping closes at the swarm's idle time-out, while a pair whose peers share a
// gossip mesh stays. Real TCP on 127.0.0.1; every timer of the nodes runs on a hand-driven clock.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <set>

#include "../../transports/tcp/io_loop.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/protocols/ping/ping_behaviour.hpp"
#include "p2p/swarm/behaviour_select.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;
using PingGossip = SelectBehaviour<ping::Behaviour, gossipsub::Behaviour>;
using PairSwarm = Swarm<PingGossip>;
using SwarmEv = PairSwarm::Event;

constexpr Duration kIdleTimeout = 10s;
const gossipsub::TopicHash kTopic{"keep-alive-test"};

gossipsub::Config gossip_config() {
  auto config = gossipsub::ConfigBuilder()
                    .protocol_id_prefix("/crvt3/meshsub")
                    .heartbeat_first_delay(100ms)
                    .heartbeat_period(1s)
                    .build();
  EXPECT_TRUE(config);
  return *config;
}

struct PingNode {
  PingNode(asio::io_context& io, const std::shared_ptr<ManualTimerSource>& timers) {
    PnetKey key;
    key.bytes.fill(5);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto gossip = gossipsub::Behaviour::create(gossipsub::authenticity::Signed{keypair}, gossip_config(), timers);
    EXPECT_TRUE(gossip) << gossip.error();
    SwarmConfig config = SwarmConfig::with_runtime_executor(io);
    config.timers = timers;
    config.idle_timeout = kIdleTimeout;
    swarm = std::make_unique<PairSwarm>(
        make_tcp_pipeline(io, timers, TcpPipelineConfig{key, *noise, yamux::Config{}}),
        PingGossip(ping::Behaviour(ping::PingConfig{15s, 20s}, timers), std::move(*gossip)), id, std::move(config));
  }

  void drain(Context& cx) {
    for (auto polled = swarm->poll(cx); polled.is_ready(); polled = swarm->poll(cx)) {
      SwarmEv event = polled.take();
      if (auto* listening = event.get<SwarmEv::NewListenAddr>()) address = listening->address;
      if (auto* established = event.get<SwarmEv::ConnectionEstablished>()) connected.insert(established->peer_id);
      if (auto* closed = event.get<SwarmEv::ConnectionClosed>()) {
        if (closed->num_established == 0) connected.erase(closed->peer_id);
      }
      if (auto* behaviour = event.get<SwarmEv::Behaviour>()) {
        if (behaviour->event.is_left() && behaviour->event.left().result) ++pings_answered;
      }
    }
  }
  bool in_mesh_with(const PingNode& other) {
    auto& mesh = swarm->behaviour().second().mesh();
    auto found = mesh.find(kTopic);
    return found != mesh.end() && found->second.contains(other.id);
  }

  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<PairSwarm> swarm;
  std::optional<Multiaddr> address;
  std::set<PeerId> connected;
  int pings_answered = 0;
};

class PingKeepAliveTest : public ::testing::Test {
 protected:
  /// Drives every node until `done()` holds or `bound` of real time passes.
  template <class F>
  bool until(F done, std::chrono::steady_clock::duration bound = 10s) {
    return p2p::testing::poll_until(
               io,
               [&](Context& cx) -> Poll<bool> {
                 for (PingNode* node : all) node->drain(cx);
                 if (done()) return true;
                 return pending;
               },
               bound)
        .has_value();
  }
  /// Moves the clock in steps of at most a second up to `instant`, letting the nodes answer
  /// after each step.
  void advance_to(Instant instant) {
    while (timers->now() < instant) {
      timers->advance(std::min<Duration>(1s, instant - timers->now()));
      until([] { return false; }, 50ms);
    }
  }
  void connect(PingNode& dialer, PingNode& listener) {
    ASSERT_TRUE(dialer.swarm->dial(dial_opts::DialOpts::peer(listener.id, {*listener.address})));
    ASSERT_TRUE(
        until([&] { return dialer.connected.contains(listener.id) && listener.connected.contains(dialer.id); }));
  }

  asio::io_context io;
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  PingNode ping_a{io, timers}, ping_b{io, timers}, mesh_a{io, timers}, mesh_b{io, timers};
  std::vector<PingNode*> all{&ping_a, &ping_b, &mesh_a, &mesh_b};
};

TEST_F(PingKeepAliveTest, PingOnlyPairClosesAtTheIdleTimeoutWhileAMeshPairStays) {
  for (PingNode* node : all) ASSERT_TRUE(node->swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
  ASSERT_TRUE(
      until([&] { return std::all_of(all.begin(), all.end(), [](PingNode* n) { return n->address.has_value(); }); }));
  ASSERT_TRUE(mesh_a.swarm->behaviour().second().subscribe(kTopic));
  ASSERT_TRUE(mesh_b.swarm->behaviour().second().subscribe(kTopic));
  connect(ping_a, ping_b);
  connect(mesh_a, mesh_b);
  // Both sides of both pairs have pinged once; the ping streams stay open from here on.
  ASSERT_TRUE(
      until([&] { return std::all_of(all.begin(), all.end(), [](PingNode* n) { return n->pings_answered > 0; }); }));

  const Instant idle_since = timers->now();

  // A heartbeat grafts the gossip pair into one mesh.
  for (int beat = 0; beat < 5 && !(mesh_a.in_mesh_with(mesh_b) && mesh_b.in_mesh_with(mesh_a)); ++beat) {
    advance_to(timers->now() + 1s);
  }
  ASSERT_TRUE(mesh_a.in_mesh_with(mesh_b) && mesh_b.in_mesh_with(mesh_a));

  advance_to(idle_since + kIdleTimeout - 1s);
  EXPECT_TRUE(ping_a.connected.contains(ping_b.id)) << "closed before the idle time-out";

  advance_to(idle_since + kIdleTimeout + 1s);
  EXPECT_TRUE(until([&] { return ping_a.connected.empty() && ping_b.connected.empty(); }, 5s))
      << "the pair that only pings is still connected past the idle time-out";
  EXPECT_TRUE(mesh_a.connected.contains(mesh_b.id));
  EXPECT_TRUE(mesh_b.connected.contains(mesh_a.id));
}

}  // namespace
}  // namespace corvetail::p2p
