// Gossip among 30 nodes, each a swarm over the TCP pipeline (TCP, private network, Noise,
// yamux) on 127.0.0.1, in a line and in a random connected graph. All nodes share one thread,
// so every figure is what one core does for the whole network (each message is checked and
// forwarded at every node):
//   - latency from publication to delivery at every node (p50 and p99 over paced
//     publications), beside a reference measured in the same run: two nodes, one hop;
//     each node's p50 is also given per hop relative to that reference;
//   - how many messages per second one publisher can push before drops: the offered rate
//     doubles every second until the slowest node falls behind (its backlog would grow until
//     the send queues drop) or a message is lost.
//
//   bench_gossip [--messages=N] [--size=BYTES] [benchmark flags]
// --messages: paced publications per latency run (default 200); --size: payload bytes
// (default 256). Logging stays at error level unless SPDLOG_LEVEL says otherwise.
#include <benchmark/benchmark.h>
#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "p2p/util/sodium.hpp"
#include "tests/p2p/protocols/gossipsub/topologies.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::p2p;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using GossipSwarm = Swarm<gossipsub::Behaviour>;
using SwarmEv = GossipSwarm::Event;
using corvetail::p2p::testing::Edges;
using corvetail::p2p::testing::line;
using corvetail::p2p::testing::random_connected_graph;

constexpr std::size_t kNodes = 30;
// At most 4 neighbours each: every node keeps all of them in its mesh, so the mesh is the graph.
constexpr std::size_t kMaxDegree = 4;
std::size_t g_messages = 200;
std::size_t g_size = 256;
const gossipsub::TopicHash kTopic{"bench"};

gossipsub::Config gossip_config() {
  auto config = gossipsub::ConfigBuilder()
                    .protocol_id_prefix("/crvt3/meshsub")
                    .heartbeat_first_delay(50ms)
                    .heartbeat_period(100ms)
                    .build();
  if (!config) std::abort();
  return *config;
}

/// Hops from `from` to every node.
std::vector<std::size_t> hop_counts(std::size_t count, const Edges& edges, std::size_t from) {
  std::vector<std::vector<std::size_t>> next(count);
  for (auto [a, b] : edges) {
    next[a].push_back(b);
    next[b].push_back(a);
  }
  std::vector<std::size_t> hops(count, SIZE_MAX);
  std::queue<std::size_t> queue;
  hops[from] = 0;
  queue.push(from);
  while (!queue.empty()) {
    std::size_t at = queue.front();
    queue.pop();
    for (std::size_t to : next[at]) {
      if (hops[to] == SIZE_MAX) {
        hops[to] = hops[at] + 1;
        queue.push(to);
      }
    }
  }
  return hops;
}

struct Node {
  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<GossipSwarm> swarm;
  std::optional<Multiaddr> address;
  std::vector<bool> received;          // by message index
  std::size_t received_count = 0;
  std::vector<double> latencies_us;    // of paced publications
  Clock::time_point last_delivery{};
};

/// Every publication carries its index in its first 8 bytes.
Bytes payload(std::uint64_t index) {
  Bytes data(std::max<std::size_t>(g_size, 8), 0x5a);
  std::memcpy(data.data(), &index, sizeof index);
  return data;
}

class Network {
 public:
  Network(std::size_t count, const Edges& edges) : hops_to_publisher_(hop_counts(count, edges, 0)) {
    nodes_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) add_node();
    if (!drive([&] {
          return std::all_of(nodes_.begin(), nodes_.end(), [](const Node& node) { return node.address.has_value(); });
        })) {
      fail("listening");
    }
    std::vector<std::set<PeerId>> neighbours(count);
    for (auto [a, b] : edges) {
      if (!nodes_[a].swarm->dial(dial_opts::DialOpts::peer(nodes_[b].id, {*nodes_[b].address}))) fail("dial");
      neighbours[a].insert(nodes_[b].id);
      neighbours[b].insert(nodes_[a].id);
    }
    const bool meshes_built = drive(
        [&] {
          for (std::size_t i = 0; i < count; ++i) {
            auto& mesh = nodes_[i].swarm->behaviour().mesh();
            auto found = mesh.find(kTopic);
            if (found == mesh.end() || found->second != neighbours[i]) return false;
          }
          return true;
        },
        30s);
    if (!meshes_built) fail("mesh building");
  }

  /// Node 0 publishes one message at a time and waits until every node has it.
  void paced_latency_run(std::size_t messages) {
    for (std::size_t i = 0; i < messages; ++i) {
      const std::uint64_t index = publish();
      if (!drive([&] { return delivered_everywhere(index); }, 5s)) fail("paced delivery");
    }
  }

  struct RateStep {
    double offered;
    double delivered;  // messages per second reaching the slowest node
    std::size_t lost;  // node-messages never delivered
  };

  /// Node 0 publishes at `rate` for `duration`; then waits until everything arrived or
  /// nothing has arrived for a second.
  RateStep rate_step(double rate, Clock::duration duration) {
    const std::uint64_t first = sent_at_.size();
    const Clock::time_point start = Clock::now();
    std::size_t published = 0;
    drive(
        [&] {
          const double due = std::chrono::duration<double>(Clock::now() - start).count() * rate;
          while (static_cast<double>(published) < due) {
            publish();
            ++published;
          }
          return Clock::now() - start >= duration;
        },
        duration + 1s);
    const std::uint64_t end = sent_at_.size();
    auto all_arrived = [&] {
      for (std::uint64_t index = first; index < end; ++index) {
        if (!delivered_everywhere(index)) return false;
      }
      return true;
    };
    std::size_t seen = total_received();
    Clock::time_point last_progress = Clock::now();
    drive([&] {
      if (all_arrived()) return true;
      if (total_received() != seen) {
        seen = total_received();
        last_progress = Clock::now();
      }
      return Clock::now() - last_progress > 1s;
    }, 60s);
    RateStep step{rate, 0, 0};
    Clock::time_point slowest = start;
    for (std::size_t n = 1; n < nodes_.size(); ++n) {
      for (std::uint64_t index = first; index < end; ++index) {
        if (!nodes_[n].received[index]) ++step.lost;
      }
      slowest = std::max(slowest, nodes_[n].last_delivery);
    }
    if (slowest > start) {
      step.delivered = static_cast<double>(end - first) / std::chrono::duration<double>(slowest - start).count();
    }
    return step;
  }

  std::vector<Node>& nodes() { return nodes_; }
  const std::vector<std::size_t>& hops() const { return hops_to_publisher_; }

 private:
  void add_node() {
    Node& node = nodes_.emplace_back();
    PnetKey key;
    key.bytes.fill(9);
    auto noise = noise::Config::create(node.keypair);
    auto behaviour = gossipsub::Behaviour::create(gossipsub::authenticity::Signed{node.keypair}, gossip_config(), timers_);
    if (!noise || !behaviour) fail("node set-up");
    SwarmConfig config = SwarmConfig::with_runtime_executor(io_);
    config.idle_timeout = 60s;
    node.swarm = std::make_unique<GossipSwarm>(make_tcp_pipeline(io_, timers_, TcpPipelineConfig{key, *noise, yamux::Config{}}),
                                               std::move(*behaviour), node.id, std::move(config));
    if (!node.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"))) fail("listen");
    if (!node.swarm->behaviour().subscribe(kTopic)) fail("subscribe");
  }

  std::uint64_t publish() {
    const std::uint64_t index = sent_at_.size();
    sent_at_.push_back(Clock::now());
    if (!nodes_[0].swarm->behaviour().publish(kTopic, payload(index))) fail("publish");
    return index;
  }

  bool delivered_everywhere(std::uint64_t index) const {
    for (std::size_t n = 1; n < nodes_.size(); ++n) {
      if (nodes_[n].received.size() <= index || !nodes_[n].received[index]) return false;
    }
    return true;
  }
  std::size_t total_received() const {
    std::size_t total = 0;
    for (const auto& node : nodes_) total += node.received_count;
    return total;
  }

  void drain(Node& node, Context& cx) {
    for (auto polled = node.swarm->poll(cx); polled.is_ready(); polled = node.swarm->poll(cx)) {
      SwarmEv event = polled.take();
      if (auto* listening = event.get<SwarmEv::NewListenAddr>()) node.address = listening->address;
      auto* behaviour = event.get<SwarmEv::Behaviour>();
      auto* message = behaviour ? std::get_if<gossipsub::event::Message>(&behaviour->event) : nullptr;
      if (!message || message->message.data.size() < 8) continue;
      std::uint64_t index = 0;
      std::memcpy(&index, message->message.data.data(), sizeof index);
      if (index >= sent_at_.size()) continue;
      const Clock::time_point now = Clock::now();
      if (node.received.size() <= index) node.received.resize(sent_at_.size(), false);
      if (node.received[index]) continue;
      node.received[index] = true;
      ++node.received_count;
      node.last_delivery = now;
      node.latencies_us.push_back(std::chrono::duration<double, std::micro>(now - sent_at_[index]).count());
    }
  }

  /// Polls every node until `done()` holds or `bound` passes; the io_context runs between.
  template <class F>
  bool drive(F done, Clock::duration bound = 10s) {
    CountingWaker waker;
    Context cx = waker.context();
    const auto deadline = Clock::now() + bound;
    for (;;) {
      const int wakes = waker.count();
      for (auto& node : nodes_) drain(node, cx);
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      io_.restart();
      if (waker.count() != wakes) {
        io_.poll();
      } else {
        io_.run_one_for(std::chrono::milliseconds(1));
      }
    }
  }

  [[noreturn]] static void fail(const char* what) {
    std::cerr << "bench_gossip: " << what << " did not complete\n";
    std::exit(1);
  }

  asio::io_context io_;
  std::shared_ptr<TimerSource> timers_ = asio_timer_source(io_);
  std::vector<Node> nodes_;
  std::vector<Clock::time_point> sent_at_;
  std::vector<std::size_t> hops_to_publisher_;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double g_one_hop_p50_us = 0;

void BM_OneHopReference(benchmark::State& state) {
  for (auto _ : state) {
    Network network(2, line(2));
    const auto start = Clock::now();
    network.paced_latency_run(g_messages);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const auto& latencies = network.nodes()[1].latencies_us;
    g_one_hop_p50_us = percentile(latencies, 0.5);
    state.counters["p50_us"] = g_one_hop_p50_us;
    state.counters["p99_us"] = percentile(latencies, 0.99);
  }
}
BENCHMARK(BM_OneHopReference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void print_latencies(const char* topology, Network& network) {
  std::cout << "\n" << topology << ": latency from publication at node 0 to delivery, " << g_messages
            << " paced publications of " << g_size << " bytes\n"
            << "  node  hops   p50 us   p99 us   p50 per hop / one-hop reference\n";
  for (std::size_t n = 1; n < network.nodes().size(); ++n) {
    const auto& latencies = network.nodes()[n].latencies_us;
    const double p50 = percentile(latencies, 0.5);
    const auto hops = network.hops()[n];
    std::cout << "  " << std::setw(4) << n << std::setw(6) << hops << std::setw(9) << std::fixed
              << std::setprecision(0) << p50 << std::setw(9) << percentile(latencies, 0.99);
    if (g_one_hop_p50_us > 0) {
      std::cout << std::setw(12) << std::setprecision(2) << p50 / static_cast<double>(hops) / g_one_hop_p50_us << "x";
    }
    std::cout << "\n";
  }
}

void latency_run(benchmark::State& state, const char* topology, const Edges& edges) {
  for (auto _ : state) {
    Network network(kNodes, edges);
    const auto start = Clock::now();
    network.paced_latency_run(g_messages);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::vector<double> all;
    for (std::size_t n = 1; n < network.nodes().size(); ++n) {
      const auto& latencies = network.nodes()[n].latencies_us;
      all.insert(all.end(), latencies.begin(), latencies.end());
    }
    state.counters["p50_us"] = percentile(all, 0.5);
    state.counters["p99_us"] = percentile(all, 0.99);
    print_latencies(topology, network);
  }
}

void rate_run(benchmark::State& state, const char* topology, const Edges& edges) {
  constexpr double kFirstRate = 25;
  constexpr int kSteps = 10;  // up to 12800 messages per second offered
  for (auto _ : state) {
    Network network(kNodes, edges);
    const auto start = Clock::now();
    std::cout << "\n" << topology << ": one publisher, offered rate doubling each second\n"
              << "  offered/s  delivered/s (slowest node)  lost\n";
    double best = 0;
    bool behind = false;
    for (int step = 0; step < kSteps && !behind; ++step) {
      auto result = network.rate_step(kFirstRate * (1 << step), 1s);
      std::cout << "  " << std::setw(9) << std::fixed << std::setprecision(0) << result.offered << std::setw(14)
                << result.delivered << std::setw(20) << result.lost << "\n";
      // A network that delivers less than it is offered queues the rest, until the send
      // queues are full and drop.
      behind = result.lost > 0 || result.delivered < 0.9 * result.offered;
      if (!behind) best = result.offered;
    }
    std::cout << "  sustained without loss: " << best << " messages/s"
              << (behind ? "; beyond that the backlog grows until the send queues drop" : "") << "\n";
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["msgs_per_s_without_loss"] = best;
  }
}

void BM_LineLatency(benchmark::State& state) { latency_run(state, "line of 30", line(kNodes)); }
void BM_RandomGraphLatency(benchmark::State& state) {
  latency_run(state, "random graph of 30", random_connected_graph(kNodes, 15, kMaxDegree, 30));
}
void BM_LineRate(benchmark::State& state) { rate_run(state, "line of 30", line(kNodes)); }
void BM_RandomGraphRate(benchmark::State& state) {
  rate_run(state, "random graph of 30", random_connected_graph(kNodes, 15, kMaxDegree, 30));
}
BENCHMARK(BM_LineLatency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomGraphLatency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineRate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomGraphRate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ensure_sodium();
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--messages=", 0) == 0) {
      g_messages = std::stoull(argument.substr(11));
    } else if (argument.rfind("--size=", 0) == 0) {
      g_size = std::stoull(argument.substr(7));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
