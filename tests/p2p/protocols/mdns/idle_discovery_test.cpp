// Two nodes in a network namespace of the test's own (a veth pair between 10.77.0.1 and
// 10.77.0.2) find each other by mDNS, connect and then have nothing to do. Every part of them
// runs as the runtime's own tasks (swarm, connections, listeners, discovery on each address);
// once idle, each task may be polled only a few times a second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cstdlib>
#include <cstring>
#include <set>

#include "p2p/core/spawn.hpp"
#include "p2p/protocols/mdns/behaviour.hpp"
#include "p2p/protocols/ping/ping_behaviour.hpp"
#include "p2p/swarm/behaviour_select.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;
using DiscoveryNode = SelectBehaviour<MdnsBehaviour, ping::Behaviour>;
using NodeSwarm = Swarm<DiscoveryNode>;
using SwarmEv = NodeSwarm::Event;

// Moves the process into a fresh network namespace holding a veth pair, and back on
// destruction; the namespace goes away with the last socket in it.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
      fail("opening the current network namespace");
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      fail("unshare(CLONE_NEWNET) (needs CAP_SYS_ADMIN)");
      return;
    }
    entered_ = true;
    for (const char* command :
         {"ip link set lo up", "ip link add v0 type veth peer name v1", "ip addr add 10.77.0.1/24 dev v0",
          "ip addr add 10.77.0.2/24 dev v1", "ip link set v0 up", "ip link set v1 up"}) {
      if (std::system((std::string(command) + " 2>&1").c_str()) != 0) {
        error_ = std::string("`") + command + "` failed (iproute2 is needed)";
        return;
      }
    }
  }
  ~PrivateNetwork() {
    if (entered_) ::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  const std::string& error() const { return error_; }

 private:
  void fail(const char* step) { error_ = std::string(step) + ": " + std::strerror(errno); }

  int original_ = -1;
  bool entered_ = false;
  std::string error_;
};

SwarmConfig swarm_config(asio::io_context& io) {
  SwarmConfig config = SwarmConfig::with_runtime_executor(io);
  config.idle_timeout = 60s;  // the connection stays, idle, for the whole test
  return config;
}

struct IdleMdnsNode {
  explicit IdleMdnsNode(asio::io_context& io) {
    PnetKey key;
    key.bytes.fill(9);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto mdns = MdnsBehaviour::create(io, MdnsConfig{}, id);
    EXPECT_TRUE(mdns) << mdns.error().to_string();
    auto timers = asio_timer_source(io);
    swarm = std::make_unique<NodeSwarm>(
        make_tcp_pipeline(io, timers, TcpPipelineConfig{key, *noise, yamux::Config{}}),
        DiscoveryNode(std::move(**mdns), ping::Behaviour(ping::PingConfig{15s, 20s}, timers)), id, swarm_config(io));
  }

  void record(SwarmEv event) {
    if (auto* established = event.get<SwarmEv::ConnectionEstablished>()) connected.insert(established->peer_id);
    auto* behaviour = event.get<SwarmEv::Behaviour>();
    if (behaviour == nullptr || !behaviour->event.is_left()) return;
    const MdnsEvent& discovery = behaviour->event.left();
    if (discovery.kind != MdnsEvent::Kind::Discovered) return;
    for (const auto& [peer, address] : discovery.peers) {
      // One connection per pair: the smaller id dials.
      if (id < peer && dialled.insert(peer).second) (void)swarm->dial(dial_opts::DialOpts::peer(peer, {address}));
    }
  }

  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<NodeSwarm> swarm;
  std::set<PeerId> dialled;
  std::set<PeerId> connected;
};

/// Runs the swarm on a task of the runtime, as the node does.
void spawn_swarm_task(asio::io_context& io, IdleMdnsNode& node) {
  spawn_fn(io, [&node](Context& cx) -> Poll<void> {
    for (auto event = node.swarm->poll(cx); event.is_ready(); event = node.swarm->poll(cx)) node.record(event.take());
    return pending;
  });
}

TEST(MdnsIdleNodes, DiscoveredPairPollsEachTaskOnlyAFewTimesASecond) {
  PrivateNetwork network;
  ASSERT_TRUE(network.error().empty()) << "the test builds its own network namespace: " << network.error();
  {
    asio::io_context io;
    IdleMdnsNode a(io), b(io);
    for (IdleMdnsNode* node : {&a, &b}) {
      ASSERT_TRUE(node->swarm->listen_on(*Multiaddr::parse("/ip4/0.0.0.0/tcp/0")));
      spawn_swarm_task(io, *node);
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!(a.connected.contains(b.id) && b.connected.contains(a.id)) && std::chrono::steady_clock::now() < deadline) {
      io.run_for(50ms);
    }
    ASSERT_TRUE(a.connected.contains(b.id) && b.connected.contains(a.id)) << "the nodes did not find each other";
    io.run_for(1s);  // the answers and the first pings settle

    constexpr std::uint64_t kWindowSeconds = 2;
    constexpr std::uint64_t kMostPollsPerSecond = 5;
    auto before = task_polls(io);
    io.run_for(std::chrono::seconds(kWindowSeconds));
    auto after = task_polls(io);
    EXPECT_GE(after.size(), 8u) << "two swarms, both ends of their connection and four discovery tasks";
    for (const auto& [task, polls] : after) {
      auto earlier = before.find(task);
      if (earlier == before.end()) continue;
      EXPECT_LE(polls - earlier->second, kMostPollsPerSecond * kWindowSeconds)
          << "task " << task << " is busy while idle";
    }
  }
}

}  // namespace
}  // namespace corvetail::p2p
