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
#include "core/messaging/group_publish.hpp"
#include "core/messaging/group_receive.hpp"
#include "core/messaging/group_send.hpp"
#include "core/util/uuid.hpp"
#include "examples/local_nodes.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::core;
using namespace corvetail::examples;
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
    const p2p::PnetKey key = example_network_key(0x5a);
    ready = a.start(io, key) && b.start(io, key) && share_group_key(a.participant, b.participant, group) &&
            connect_on_topic(io, a, b, topic);
  }

  // Seals a text as `from` and publishes it on the group's topic.
  bool send(SwarmNode& from) {
    const ChatMessage draft = compose_text_message({group, "bench", ""}, from.participant.peer_id_bytes, "bench");
    auto outgoing = seal_for_group(*from.participant.store, from.participant.keypair, draft, {});
    return outgoing && publish_to_group(from.gossipsub(), group, std::move(outgoing->envelope));
  }

  // Opens, checks and stores the oldest publication `to` received; true when it was stored.
  bool take_oldest(SwarmNode& to) {
    const p2p::gossipsub::GossipMessage& arrived = to.gossip.front();
    auto taken = receive_group_publication(*to.participant.store, arrived.topic.hash, arrived.data,
                                           InsertOrigin::OtherPeer);
    to.gossip.pop_front();
    return taken && taken->stored;
  }

  // Sends as `from` and waits until `to` has taken the message into its store.
  bool deliver(SwarmNode& from, SwarmNode& to) {
    if (!send(from)) return false;
    if (!drive_until(io, {&a, &b}, [&] { return !to.gossip.empty(); })) return false;
    return take_oldest(to);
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
      if (!nodes.send(nodes.a)) {
        state.SkipWithError("publishing failed");
        return;
      }
    }
    std::size_t taken = 0;
    const bool all = drive_until(nodes.io, {&nodes.a, &nodes.b}, [&] {
      while (!nodes.b.gossip.empty()) {
        if (nodes.take_oldest(nodes.b)) ++taken;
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
