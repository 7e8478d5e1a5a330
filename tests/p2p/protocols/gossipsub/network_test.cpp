// Many gossip nodes in one process, each a swarm over the TCP pipeline on 127.0.0.1: in a
// line and in a random connected graph, every publication reaches every other subscriber,
// however many hops away, exactly once.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>

#include "../../transports/tcp/io_loop.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "support/gossip_topologies.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using namespace std::chrono_literals;
using GossipSwarm = Swarm<Behaviour>;
using SwarmEv = GossipSwarm::Event;
using support::Edges;
using support::line;
using support::random_connected_graph;

const TopicHash kTopic{"network-test"};

// The heartbeat starts after 50ms and repeats every 100ms so that meshes form quickly; mesh sizes
// keep their defaults.
Config gossip_config() {
  auto config = ConfigBuilder()
                    .protocol_id_prefix("/crvt3/meshsub")
                    .heartbeat_first_delay(50ms)
                    .heartbeat_period(100ms)
                    .build();
  EXPECT_TRUE(config);
  return *config;
}

struct GossipNode {
  GossipNode(asio::io_context& io, const std::shared_ptr<TimerSource>& timers) {
    PnetKey key;
    // All nodes use the same private network key. Nodes with different keys could not complete a
    // connection.
    key.bytes.fill(3);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    // The keypair and id are set by their member initializers before this body runs, so both are
    // ready here. Messages are signed with the same key that identifies the node on the network.
    auto behaviour = Behaviour::create(authenticity::Signed{keypair}, gossip_config(), timers);
    EXPECT_TRUE(behaviour) << behaviour.error();
    SwarmConfig swarm_config = SwarmConfig::with_runtime_executor(io);
    swarm_config.idle_timeout = 60s;  // connections outside every mesh must stay for the test
    swarm = std::make_unique<GossipSwarm>(make_tcp_pipeline(io, timers, TcpPipelineConfig{key, *noise, yamux::Config{}}),
                                          std::move(*behaviour), id, std::move(swarm_config));
  }

  void drain(Context& cx) {
    // Polls until pending, so that no ready event is left behind and the swarm has registered the
    // waker for its next wake-up.
    for (auto polled = swarm->poll(cx); polled.is_ready(); polled = swarm->poll(cx)) {
      SwarmEv event = polled.take();
      if (auto* listening = event.get<SwarmEv::NewListenAddr>()) address = listening->address;
      if (auto* behaviour = event.get<SwarmEv::Behaviour>()) {
        if (auto* message = std::get_if<event::Message>(&behaviour->event)) {
          // Counts deliveries by content and not just their presence, so a duplicate shows up as
          // 2. Publications in one test therefore need different data.
          ++received[std::string(as_text(message->message.data))];
        }
      }
    }
  }
  // Returns a copy, and an empty set while the topic has no mesh yet, so callers can compare it
  // with the expected neighbours at any time.
  std::set<PeerId> mesh_peers() {
    auto found = swarm->behaviour().mesh().find(kTopic);
    return found == swarm->behaviour().mesh().end() ? std::set<PeerId>{} : found->second;
  }

  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<GossipSwarm> swarm;
  std::optional<Multiaddr> address;
  std::map<std::string, int> received;  // data -> times delivered
};

class GossipNetworkTest : public ::testing::Test {
 protected:
  // Declared before the timers and nodes that use it, so it is destroyed after them.
  asio::io_context io;
  std::shared_ptr<TimerSource> timers = asio_timer_source(io);
  std::vector<std::unique_ptr<GossipNode>> nodes;

  template <class F>
  bool until(F done, std::chrono::steady_clock::duration bound = 20s) {
    return p2p::testing::poll_until(
               io,
               [&](Context& cx) -> Poll<bool> {
                 // Every node is driven on each round before the condition is checked, because
                 // progress at one node depends on the others answering.
                 for (auto& node : nodes) node->drain(cx);
                 if (done()) return true;
                 return pending;
               },
               bound)
        .has_value();
  }

  /// Starts the nodes, all subscribed, and connects them along `edges`; returns once every
  /// node holds all its neighbours in its mesh.
  void build(std::size_t count, const Edges& edges) {
    for (std::size_t i = 0; i < count; ++i) {
      nodes.push_back(std::make_unique<GossipNode>(io, timers));
      // Port 0 lets the system pick a free port. The real address is known only from the listen
      // event, hence the wait below before anyone dials.
      ASSERT_TRUE(nodes.back()->swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
      EXPECT_TRUE(nodes.back()->swarm->behaviour().subscribe(kTopic));
    }
    ASSERT_TRUE(until([&] {
      return std::all_of(nodes.begin(), nodes.end(), [](auto& node) { return node->address.has_value(); });
    }));
    std::vector<std::set<PeerId>> neighbours(count);
    for (auto [a, b] : edges) {
      // An edge is dialled from one side only, but it makes both ends neighbours of each other.
      ASSERT_TRUE(nodes[a]->swarm->dial(dial_opts::DialOpts::peer(nodes[b]->id, {*nodes[b]->address})));
      neighbours[a].insert(nodes[b]->id);
      neighbours[b].insert(nodes[a]->id);
    }
    const bool meshes_complete = until([&] {
      for (std::size_t i = 0; i < count; ++i) {
        // Requires equality, so an extra mesh peer fails as much as a missing one. The graph must
        // therefore not give a node more neighbours than its mesh will hold.
        if (nodes[i]->mesh_peers() != neighbours[i]) return false;
      }
      return true;
    });
    ASSERT_TRUE(meshes_complete);
  }

  /// Publishes `data` from node `from` and waits until every other node has delivered it.
  void publish_and_expect_everywhere(std::size_t from, const std::string& data) {
    SCOPED_TRACE("publisher " + std::to_string(from) + ": " + data);
    auto published = nodes[from]->swarm->behaviour().publish(kTopic, to_bytes(data));
    ASSERT_TRUE(published);
    const bool delivered = until([&] {
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The publisher is skipped because its own message is not delivered back to it.
        if (i != from && nodes[i]->received[data] == 0) return false;
      }
      return true;
    });
    EXPECT_TRUE(delivered);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // The wait above ends as soon as the counts are nonzero; this check turns that into exactly
      // one delivery per receiver and none at the publisher.
      EXPECT_EQ(nodes[i]->received[data], i == from ? 0 : 1) << "node " << i;
    }
  }
};

TEST_F(GossipNetworkTest, LineCarriesPublicationsToTheFarEnd) {
  constexpr std::size_t kNodes = 12;
  build(kNodes, line(kNodes));
  // A fatal assertion inside build() returns from build() only, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  // With 12 nodes in a row, a message from either end needs 11 hops to reach the other. From node
  // 6 it travels 6 hops one way and 5 the other.
  publish_and_expect_everywhere(0, "from the first");
  publish_and_expect_everywhere(kNodes - 1, "from the last");
  publish_and_expect_everywhere(kNodes / 2, "from the middle");
}

TEST_F(GossipNetworkTest, RandomConnectedGraphCarriesEveryPublicationEverywhere) {
  constexpr std::size_t kNodes = 16;
  // A fixed seed keeps the graph the same from run to run, so that a failure can be repeated.
  constexpr std::uint32_t kSeed = 20261217;
  build(kNodes, random_connected_graph(kNodes, 8, 4, kSeed));
  if (HasFatalFailure()) return;
  // The publisher's number is part of the data, which keeps the four messages apart in the
  // delivery counts.
  for (std::size_t from : {0u, 5u, 11u, 15u}) publish_and_expect_everywhere(from, "message " + std::to_string(from));
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
