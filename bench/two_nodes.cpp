// Group messages over the full stack on loopback (TCP, private network, Noise, yamux,
// gossipsub), each sealed by its author, opened, checked and stored by its reader:
//   BM_RoundTrip: A's message to B and B's answer to A; p50 and p99 of the round trip.
//   BM_OneWay:    A publishes a batch, B takes every message; messages per second.
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/identity/topics.hpp"
#include "tests/core/node/two_nodes_support.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::core;
using namespace corvetail::core::testing;
using Clock = std::chrono::steady_clock;

// Two connected nodes sharing one group, made once for the whole run.
struct Pair {
  LoopbackDialing loopback;
  asio::io_context io;
  SwarmNode a, b;
  std::string group = uuid_v4();
  std::string topic = group_topic(group);
  bool ready = false;

  Pair() {
    const p2p::PnetKey key = test_network_key(0x5a);
    ready = a.start(io, key) && b.start(io, key) && share_group_key(a.participant, b.participant, group) &&
            connect_on_topic(io, a, b, topic);
  }

  // Seals a text as `from`, publishes it and waits until `to` has taken it into its store.
  bool deliver(SwarmNode& from, SwarmNode& to) {
    auto outgoing = seal_group_text(from.participant, group, "bench");
    if (!outgoing || !from.publish(topic, std::move(outgoing->payload))) return false;
    if (!drive_until(io, {&a, &b}, [&] { return !to.gossip.empty(); })) return false;
    auto taken = receive_group_payload(to.participant, group, to.gossip.front().data);
    to.gossip.pop_front();
    return taken.has_value();
  }
};

Pair& pair() {
  static auto* made = new Pair();
  return *made;
}

double percentile(std::vector<double> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[index];
}

void BM_RoundTrip(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) {
    state.SkipWithError("the nodes did not connect");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!nodes.deliver(nodes.a, nodes.b) || !nodes.deliver(nodes.b, nodes.a)) {
      state.SkipWithError("a message was lost");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_OneWay(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) {
    state.SkipWithError("the nodes did not connect");
    return;
  }
  const auto batch = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      auto outgoing = seal_group_text(nodes.a.participant, nodes.group, "bench");
      if (!outgoing || !nodes.a.publish(nodes.topic, std::move(outgoing->payload))) {
        state.SkipWithError("publishing failed");
        return;
      }
    }
    std::size_t taken = 0;
    const bool all = drive_until(nodes.io, {&nodes.a, &nodes.b}, [&] {
      while (!nodes.b.gossip.empty()) {
        if (receive_group_payload(nodes.b.participant, nodes.group, nodes.b.gossip.front().data)) ++taken;
        nodes.b.gossip.pop_front();
      }
      return taken == batch;
    }, std::chrono::seconds(60));
    if (!all) {
      state.SkipWithError("messages were lost");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_OneWay)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
