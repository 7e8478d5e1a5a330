/*
 * Runs a whole network on the calling thread: `pump` alternates between the io_context and polling
 * every swarm until a condition holds. `add` builds a node and pumps until it has a listen
 * address, and `bootstrap_from_first` then makes the nodes known to each other. Polling stores
 * each behaviour event in its node, where `last_step` and `outcomes` look it up by query id. All
 * swarms are polled with one shared context, whose wake count tells `pump` whether anything is
 * still moving. Nothing here advances `clock`, so Kademlia's timers stand still unless a test
 * moves it.
 */
#pragma once
// Many Kademlia nodes in one process, each a swarm of its own on one io_context, over the
// in-memory transport or over TCP on 127.0.0.1, all with Noise and yamux. Kademlia's time is a
// hand-driven clock shared by every node. The address book stands in for identify: when a node
// reports a connected peer it cannot route to, the test hands it that peer's listen address.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "../../transports/memory/peer_addressed_memory_transport.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/protocols/kad/behaviour.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p::kad::testing {

using KadSwarm = Swarm<Behaviour>;

using p2p::testing::PeerAddressedMemoryTransport;

// Chooses the transport that `add` builds and whether `pump` may sleep while waiting for the
// sockets.
enum class Wire { Memory, Tcp };

// `keypair` has to stay ahead of `id`, which is computed from it during initialization. `swarm` is
// null until `KadNetwork::add` fills it, and `address` is empty until the swarm reports one.
struct KadNode {
  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<KadSwarm> swarm;
  std::optional<Multiaddr> address;
  std::vector<KadEvent> events;

  Behaviour& kad() { return swarm->behaviour(); }
  /// The final progress event of query `id`, if it came.
  const kad_event::OutboundQueryProgressed* last_step(QueryId id) const {
    // The result points into `events`, so it is valid only until the next pump, which may append
    // and reallocate.
    for (const auto& event : events) {
      const auto* progressed = std::get_if<kad_event::OutboundQueryProgressed>(&event);
      if (progressed && progressed->id == id && progressed->step.last) return progressed;
    }
    return nullptr;
  }
  // One query can report progress several times; the matches come in order of arrival, and the
  // pointers last no longer than those of `last_step`.
  template <class Outcome>
  std::vector<const Outcome*> outcomes(QueryId id) const {
    std::vector<const Outcome*> found;
    for (const auto& event : events) {
      const auto* progressed = std::get_if<kad_event::OutboundQueryProgressed>(&event);
      if (progressed == nullptr || progressed->id != id) continue;
      if (const auto* outcome = std::get_if<Outcome>(&progressed->result)) found.push_back(outcome);
    }
    return found;
  }
};

class KadNetwork {
 public:
  explicit KadNetwork(Wire wire) : wire_(wire) {
    if (const char* level = std::getenv("KAD_TEST_LOG")) spdlog::set_level(spdlog::level::from_str(level));
  }

  static KadConfig server_config() {
    KadConfig config;
    // Connected peers do not enter the table by themselves; they get there through the
    // `add_address` calls in `drain`.
    config.insert_policy = InsertPolicy::Manual;
    return config;
  }

  KadNode& add(KadConfig config = server_config()) {
    auto node = std::make_unique<KadNode>();
    auto noise = noise::Config::create(node->keypair);
    EXPECT_TRUE(noise);
    SwarmTransport transport =
        wire_ == Wire::Memory
            ? upgrade_pipeline(
                  TransportBox<StreamBox, IoError>(std::make_unique<PeerAddressedMemoryTransport>(memory_)), *noise,
                  yamux::Config{})
            : make_tcp_pipeline(io, asio_timer_source(io), TcpPipelineConfig{network_key(), *noise, yamux::Config{}});
    MemoryStore store(node->id, MemoryStoreConfig{});
    Behaviour behaviour(node->id, std::move(store), std::move(config), clock);
    behaviour.set_mode(Mode::Server);
    SwarmConfig swarm_config = SwarmConfig::with_runtime_executor(io);
    // Keeps connections that are idle between two operations from being closed in the middle of a
    // test.
    swarm_config.idle_timeout = std::chrono::seconds(600);
    node->swarm = std::make_unique<KadSwarm>(std::move(transport), std::move(behaviour), node->id,
                                             std::move(swarm_config));
    // Port 0 leaves the choice of port to the transport, so the real address is known only once
    // the `NewListenAddr` event arrives.
    EXPECT_TRUE(node->swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0")));
    // The node lives on the heap, so this reference stays valid when `nodes` grows. The node must
    // be in `nodes` before the pump, which polls only what it finds there.
    KadNode& added = *node;
    nodes.push_back(std::move(node));
    EXPECT_TRUE(pump([&] { return added.address.has_value(); })) << "the node never listened";
    return added;
  }

  /// Runs every task and polls every swarm until `done` holds; false when it never did.
  template <class Done>
  bool pump(Done done, int rounds = 20000) {
    for (int round = 0; round < rounds; ++round) {
      if (done()) return true;
      // Once `poll` has run out of work the context counts as stopped, and without a restart later
      // calls would return at once without running anything.
      io.restart();
      const int before = waker_.count();
      bool busy = io.poll() > 0;
      // `|=` does not short-circuit, so every swarm is polled in every round, even when an earlier
      // one was busy.
      for (auto& node : nodes) busy |= drain(*node);
      // Only TCP has something outside the process to wait for, so an idle round there sleeps up
      // to 5 ms. With the default 20000 rounds that bounds the idle waiting at about 100 s.
      if (!busy && waker_.count() == before && wire_ == Wire::Tcp) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(5));
      }
    }
    return done();
  }

  /// Every node but the first learns the first and bootstraps; then, in turn, all bootstrap again.
  void bootstrap_from_first() {
    // Needs at least two nodes: a lone one has no known peer and its bootstrap fails. The second
    // pass matters because the early nodes bootstrapped before the later ones had joined.
    KadNode& first = *nodes.front();
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      nodes[i]->kad().add_address(first.id, *first.address);
      run_bootstrap(*nodes[i]);
    }
    for (auto& node : nodes) run_bootstrap(*node);
  }

  void run_bootstrap(KadNode& node) {
    auto id = node.kad().bootstrap();
    // A fatal assertion leaves only this helper; the caller goes on with the next node.
    ASSERT_TRUE(id) << "No known peers.";
    ASSERT_TRUE(pump([&] { return node.last_step(*id) != nullptr; })) << "bootstrap never ended";
  }

  /// The `count` nodes nearest to `target`, leaving out `asker`.
  std::vector<PeerId> brute_force_closest(const KeyHash& target, const PeerId& asker, std::size_t count) const {
    std::vector<PeerId> peers;
    for (const auto& node : nodes) {
      if (node->id != asker) peers.push_back(node->id);
    }
    std::sort(peers.begin(), peers.end(), [&](const PeerId& a, const PeerId& b) {
      return hash_distance(kbucket_key_of_peer(a).hash, target) < hash_distance(kbucket_key_of_peer(b).hash, target);
    });
    if (peers.size() > count) peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(count), peers.end());
    return peers;
  }

  // Declared ahead of `nodes`, so the swarms that use it are destroyed first.
  asio::io_context io;
  std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
  std::vector<std::unique_ptr<KadNode>> nodes;

 private:
  // Every TCP node has to use the same key, or their connections could not be established.
  static PnetKey network_key() {
    PnetKey key;
    key.bytes.fill(7);
    return key;
  }

  // Null for a peer that is not in this network or has not reported a listen address yet.
  const Multiaddr* book(const PeerId& peer) const {
    for (const auto& node : nodes) {
      if (node->id == peer && node->address) return &*node->address;
    }
    return nullptr;
  }

  bool drain(KadNode& node) {
    bool busy = false;
    // Addresses added inside the loop may give the swarm more to do; polling until pending picks
    // that up in the same call.
    for (auto polled = node.swarm->poll(cx_); polled.is_ready(); polled = node.swarm->poll(cx_)) {
      busy = true;
      auto event = polled.take();
      if (auto* listening = event.template get<KadSwarm::Event::NewListenAddr>()) node.address = listening->address;
      auto* behaviour = event.template get<KadSwarm::Event::Behaviour>();
      if (behaviour == nullptr) continue;
      // What identify would tell the swarm's owner: the peer's listen address.
      if (auto* routable = std::get_if<kad_event::RoutablePeer>(&behaviour->event)) {
        if (const auto* address = book(routable->peer)) node.kad().add_address(routable->peer, *address);
      } else if (auto* unroutable = std::get_if<kad_event::UnroutablePeer>(&behaviour->event)) {
        if (const auto* address = book(unroutable->peer)) node.kad().add_address(unroutable->peer, *address);
      }
      // Comes last because `routable` and `unroutable` point into the event that is moved away
      // here.
      node.events.push_back(std::move(behaviour->event));
    }
    return busy;
  }

  Wire wire_;
  std::shared_ptr<MemoryNetwork> memory_ = std::make_shared<MemoryNetwork>();
  CountingWaker waker_;
  Context cx_ = waker_.context();
};

}  // namespace corvetail::p2p::kad::testing
