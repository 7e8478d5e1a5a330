// Gossip among 30 nodes, each a swarm over the TCP pipeline (TCP, private network, Noise,
// yamux) on 127.0.0.1, in a line and in a random connected graph. Each node runs on its own
// thread with its own io_context, its swarm polled by a task as a deployed node's is (each
// message is checked and forwarded at every node); the machine's cores are shared by all:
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

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/summary.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "p2p/util/sodium.hpp"
#include "support/gossip_topologies.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::p2p;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using GossipSwarm = Swarm<gossipsub::Behaviour>;
using SwarmEv = GossipSwarm::Event;
using corvetail::support::Edges;
using corvetail::support::line;
using corvetail::support::random_connected_graph;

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

// One node: its swarm lives on its own thread and is touched only there. The bench thread
// hands it work through `commands` and reads what it recorded under `mutex`.
struct Node {
  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  asio::io_context io;
  std::shared_ptr<TimerSource> timers = asio_timer_source(io);
  std::unique_ptr<GossipSwarm> swarm;
  std::set<PeerId> neighbours;  // the mesh it should reach
  std::thread thread;

  std::mutex mutex;  // guards everything below
  std::deque<std::function<void(GossipSwarm&)>> commands;
  std::optional<Waker> task_waker;
  std::optional<Multiaddr> address;
  bool mesh_built = false;
  std::vector<bool> received;  // by message index
  std::size_t received_count = 0;
  std::vector<std::pair<std::uint64_t, Clock::time_point>> deliveries;
  Clock::time_point last_delivery{};

  /// Runs `command` on the node's thread, at its next poll.
  void run(std::function<void(GossipSwarm&)> command) {
    std::optional<Waker> waker;
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
      waker = task_waker;
    }
    if (waker) waker->wake();
  }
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
    for (std::size_t i = 0; i < count; ++i) nodes_.push_back(std::make_unique<Node>());
    for (auto [a, b] : edges) {
      nodes_[a]->neighbours.insert(nodes_[b]->id);
      nodes_[b]->neighbours.insert(nodes_[a]->id);
    }
    for (auto& node : nodes_) start(*node);
    if (!wait_for([&] {
          return std::all_of(nodes_.begin(), nodes_.end(), [](const auto& node) { return node->address.has_value(); });
        })) {
      fail("listening");
    }
    for (auto [a, b] : edges) {
      Node& target = *nodes_[b];
      const auto dial = dial_opts::DialOpts::peer(target.id, {*target.address});
      nodes_[a]->run([dial](GossipSwarm& swarm) {
        if (!swarm.dial(dial)) fail("dial");
      });
    }
    if (!wait_for([&] {
          return std::all_of(nodes_.begin(), nodes_.end(), [](const auto& node) { return node->mesh_built; });
        }, 30s)) {
      fail("mesh building");
    }
  }

  ~Network() {
    for (auto& node : nodes_) node->io.stop();
    for (auto& node : nodes_) node->thread.join();
  }

  /// Node 0 publishes one message at a time and waits until every node has it.
  void paced_latency_run(std::size_t messages) {
    for (std::size_t i = 0; i < messages; ++i) {
      const std::uint64_t index = publish();
      if (!wait_for([&] { return delivered_everywhere(index); }, 5s)) fail("paced delivery");
    }
  }

  /// Each node's latencies from publication to delivery, in microseconds.
  std::vector<std::vector<double>> latencies() {
    std::vector<std::vector<double>> all(nodes_.size());
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      std::lock_guard lock(nodes_[n]->mutex);
      for (auto [index, at] : nodes_[n]->deliveries) {
        all[n].push_back(std::chrono::duration<double, std::micro>(at - sent_at(index)).count());
      }
    }
    return all;
  }

  struct RateStep {
    double offered;
    double delivered;  // messages per second reaching the slowest node
    std::size_t lost;  // node-messages never delivered
  };

  /// Node 0 publishes at `rate` for `duration`; then waits until everything arrived or
  /// nothing has arrived for a second.
  RateStep rate_step(double rate, Clock::duration duration) {
    const std::uint64_t first = published_count();
    const Clock::time_point start = Clock::now();
    for (std::size_t published = 0; Clock::now() - start < duration;) {
      const double due = std::chrono::duration<double>(Clock::now() - start).count() * rate;
      for (; static_cast<double>(published) < due; ++published) publish();
      std::this_thread::sleep_for(200us);
    }
    const std::uint64_t end = published_count();
    auto all_arrived = [&] {
      for (std::uint64_t index = first; index < end; ++index) {
        if (!delivered_everywhere(index)) return false;
      }
      return true;
    };
    std::size_t seen = total_received();
    Clock::time_point last_progress = Clock::now();
    wait_for([&] {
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
      Node& node = *nodes_[n];
      std::lock_guard lock(node.mutex);
      for (std::uint64_t index = first; index < end; ++index) {
        if (node.received.size() <= index || !node.received[index]) ++step.lost;
      }
      slowest = std::max(slowest, node.last_delivery);
    }
    if (slowest > start) {
      step.delivered = static_cast<double>(end - first) / std::chrono::duration<double>(slowest - start).count();
    }
    return step;
  }

  std::size_t size() const { return nodes_.size(); }
  const std::vector<std::size_t>& hops() const { return hops_to_publisher_; }

 private:
  void start(Node& node) {
    PnetKey key;
    key.bytes.fill(9);
    auto noise = noise::Config::create(node.keypair);
    auto behaviour =
        gossipsub::Behaviour::create(gossipsub::authenticity::Signed{node.keypair}, gossip_config(), node.timers);
    if (!noise || !behaviour) fail("node set-up");
    SwarmConfig config = SwarmConfig::with_runtime_executor(node.io);
    config.idle_timeout = 60s;
    node.swarm = std::make_unique<GossipSwarm>(
        make_tcp_pipeline(node.io, node.timers, TcpPipelineConfig{key, *noise, yamux::Config{}}), std::move(*behaviour),
        node.id, std::move(config));
    if (!node.swarm->listen_on(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"))) fail("listen");
    if (!node.swarm->behaviour().subscribe(kTopic)) fail("subscribe");
    spawn_fn(node.io, [this, &node](Context& cx) -> Poll<void> {
      poll_node(node, cx);
      return pending;
    });
    node.thread = std::thread([&node] {
      auto guard = asio::make_work_guard(node.io);
      node.io.run();
    });
  }

  /// The node's task: runs the commands handed to it, then takes every event of its swarm.
  void poll_node(Node& node, Context& cx) {
    std::deque<std::function<void(GossipSwarm&)>> commands;
    {
      std::lock_guard lock(node.mutex);
      node.task_waker = cx.waker();
      commands.swap(node.commands);
    }
    for (auto& command : commands) command(*node.swarm);
    for (auto polled = node.swarm->poll(cx); polled.is_ready(); polled = node.swarm->poll(cx)) {
      SwarmEv event = polled.take();
      if (auto* listening = event.get<SwarmEv::NewListenAddr>()) {
        std::lock_guard lock(node.mutex);
        node.address = listening->address;
      }
      auto* behaviour = event.get<SwarmEv::Behaviour>();
      auto* message = behaviour ? std::get_if<gossipsub::event::Message>(&behaviour->event) : nullptr;
      if (message && message->message.data.size() >= 8) record(node, message->message.data);
    }
    auto& mesh = node.swarm->behaviour().mesh();
    auto found = mesh.find(kTopic);
    const bool built = found != mesh.end() && found->second == node.neighbours;
    bool changed = false;
    {
      std::lock_guard lock(node.mutex);
      changed = built != node.mesh_built;
      node.mesh_built = built;
    }
    if (changed) progress_.notify_all();
  }

  void record(Node& node, const Bytes& data) {
    const Clock::time_point now = Clock::now();
    std::uint64_t index = 0;
    std::memcpy(&index, data.data(), sizeof index);
    {
      std::lock_guard lock(node.mutex);
      if (node.received.size() <= index) node.received.resize(index + 1, false);
      if (node.received[index]) return;
      node.received[index] = true;
      ++node.received_count;
      node.last_delivery = now;
      node.deliveries.emplace_back(index, now);
    }
    progress_.notify_all();
  }

  std::uint64_t publish() {
    std::uint64_t index = 0;
    {
      std::lock_guard lock(sent_mutex_);
      index = sent_at_.size();
      sent_at_.push_back(Clock::now());
    }
    nodes_[0]->run([index](GossipSwarm& swarm) {
      if (!swarm.behaviour().publish(kTopic, payload(index))) fail("publish");
    });
    return index;
  }

  Clock::time_point sent_at(std::uint64_t index) {
    std::lock_guard lock(sent_mutex_);
    return sent_at_[index];
  }
  std::uint64_t published_count() {
    std::lock_guard lock(sent_mutex_);
    return sent_at_.size();
  }

  bool delivered_everywhere(std::uint64_t index) {
    for (std::size_t n = 1; n < nodes_.size(); ++n) {
      std::lock_guard lock(nodes_[n]->mutex);
      if (nodes_[n]->received.size() <= index || !nodes_[n]->received[index]) return false;
    }
    return true;
  }
  std::size_t total_received() {
    std::size_t total = 0;
    for (auto& node : nodes_) {
      std::lock_guard lock(node->mutex);
      total += node->received_count;
    }
    return total;
  }

  /// Waits until `done()` holds or `bound` passes, looking again after every delivery or
  /// mesh change (and every millisecond, as the nodes' own state changes without a signal).
  template <class F>
  bool wait_for(F done, Clock::duration bound = 10s) {
    const auto deadline = Clock::now() + bound;
    std::unique_lock lock(progress_mutex_);
    for (;;) {
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (Clock::now() >= deadline) return false;
      progress_.wait_for(lock, 1ms);
    }
  }

  [[noreturn]] static void fail(const char* what) {
    std::cerr << "bench_gossip: " << what << " did not complete\n";
    std::exit(1);
  }

  std::vector<std::unique_ptr<Node>> nodes_;
  std::mutex sent_mutex_;
  std::vector<Clock::time_point> sent_at_;
  std::vector<std::size_t> hops_to_publisher_;
  std::mutex progress_mutex_;
  std::condition_variable_any progress_;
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
    const auto latencies = network.latencies()[1];
    g_one_hop_p50_us = percentile(latencies, 0.5);
    state.counters["p50_us"] = g_one_hop_p50_us;
    state.counters["p99_us"] = percentile(latencies, 0.99);
  }
}
BENCHMARK(BM_OneHopReference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

/// Prints each node's latencies; the row of the summary table gives the median over the nodes
/// of their p50 per hop, against the one-hop reference's p50 (aim: within 2x, a ratio >= 0.5).
void print_latencies(const char* topology, Network& network, const std::vector<std::vector<double>>& latencies_by_node) {
  std::cout << "\n" << topology << ": latency from publication at node 0 to delivery, " << g_messages
            << " paced publications of " << g_size << " bytes\n"
            << "  node  hops   p50 us   p99 us   p50 per hop / one-hop reference\n";
  std::vector<double> per_hop;
  for (std::size_t n = 1; n < network.size(); ++n) {
    const auto& latencies = latencies_by_node[n];
    const double p50 = percentile(latencies, 0.5);
    const auto hops = network.hops()[n];
    per_hop.push_back(p50 / static_cast<double>(hops));
    std::cout << "  " << std::setw(4) << n << std::setw(6) << hops << std::setw(9) << std::fixed
              << std::setprecision(0) << p50 << std::setw(9) << percentile(latencies, 0.99);
    if (g_one_hop_p50_us > 0) {
      std::cout << std::setw(12) << std::setprecision(2) << per_hop.back() / g_one_hop_p50_us << "x";
    }
    std::cout << "\n";
  }
  std::cout << std::defaultfloat << std::setprecision(6);
  if (g_one_hop_p50_us <= 0) return;
  const double median = percentile(per_hop, 0.5);
  char figures[120];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f us; worst node %.0f us per hop", median, g_one_hop_p50_us,
                percentile(per_hop, 1.0));
  corvetail::bench::summary_row("gossip", std::string(topology) + ": p50 per hop", "one hop p50",
                                g_one_hop_p50_us / median, figures);
}

void latency_run(benchmark::State& state, const char* topology, const Edges& edges) {
  for (auto _ : state) {
    Network network(kNodes, edges);
    const auto start = Clock::now();
    network.paced_latency_run(g_messages);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const auto by_node = network.latencies();
    std::vector<double> all;
    for (std::size_t n = 1; n < by_node.size(); ++n) all.insert(all.end(), by_node[n].begin(), by_node[n].end());
    state.counters["p50_us"] = percentile(all, 0.5);
    state.counters["p99_us"] = percentile(all, 0.99);
    print_latencies(topology, network, by_node);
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
