// Group messages over the full stack on loopback (TCP, private network, Noise, yamux,
// gossipsub), each sealed by its author, opened, checked and stored by its reader:
//   BM_RoundTrip: A's message to B and B's answer to A; p50 and p99 of the round trip.
//   BM_TcpPingPong: the reference, in the same run: the same number of bytes as one published
//                   message, sent and echoed back over a plain TCP connection on loopback
//                   (no-delay, blocking sockets, the echo on its own thread).
//   BM_OneWay:    A publishes a batch, B takes every message; messages per second.
// The last lines give the round trip's p50 and p99 as ratios of the reference's, and where a
// round trip's time goes: sealing, storing and publishing at the author, the way to the reader,
// and opening, checking and storing at the reader (both messages of a round trip summed).
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "bench/loopback_listener.hpp"
#include "bench/summary.hpp"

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

// Percentiles of the last run of each latency benchmark, in microseconds.
struct Percentiles {
  double p50 = 0, p99 = 0;
};
Percentiles g_round_trip, g_ping_pong;
std::size_t g_message_bytes = 0;

// One round trip's time by step, in microseconds, and the thread's time off the processor:
// waiting (for the disk, a lock, the network) or pushed off by other programs on the cores.
struct Steps {
  double send = 0, transit = 0, take = 0;
  double off_cpu = 0;
  long preempted = 0;  // involuntary context switches
};
std::vector<Steps> g_steps;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The calling thread's processor time and involuntary context switches so far.
struct ThreadUsage {
  double cpu_micros = 0;
  long preempted = 0;
  static ThreadUsage now() {
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return {static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3, usage.ru_nivcsw};
  }
};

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
    if (!outgoing) return false;
    g_message_bytes = outgoing->envelope.size();
    return publish_to_group(from.gossipsub(), group, std::move(outgoing->envelope)).has_value();
  }

  // Opens, checks and stores the oldest publication `to` received; true when it was stored.
  bool take_oldest(SwarmNode& to) {
    const p2p::gossipsub::GossipMessage& arrived = to.gossip.front();
    auto taken = receive_group_publication(*to.participant.store, to.participant.peer_id_bytes, arrived.topic.hash,
                                           arrived.data, InsertOrigin::OtherPeer);
    to.gossip.pop_front();
    return taken && taken->stored;
  }

  // Sends as `from` and waits until `to` has taken the message into its store; adds the
  // time of each step to `steps`.
  bool deliver(SwarmNode& from, SwarmNode& to, Steps& steps) {
    auto start = Clock::now();
    if (!send(from)) return false;
    steps.send += micros_since(start);
    start = Clock::now();
    if (!drive_until(io, {&a, &b}, [&] { return !to.gossip.empty(); })) return false;
    steps.transit += micros_since(start);
    start = Clock::now();
    const bool taken = take_oldest(to);
    steps.take += micros_since(start);
    return taken;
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
  g_steps.clear();
  for (auto _ : state) {
    const auto start = Clock::now();
    const ThreadUsage used_before = ThreadUsage::now();
    Steps steps;
    if (!nodes.deliver(nodes.a, nodes.b, steps) || !nodes.deliver(nodes.b, nodes.a, steps)) {
      state.SkipWithError("a message was lost");
      return;
    }
    micros.push_back(micros_since(start));
    const ThreadUsage used_after = ThreadUsage::now();
    steps.off_cpu = std::max(0.0, micros.back() - (used_after.cpu_micros - used_before.cpu_micros));
    steps.preempted = used_after.preempted - used_before.preempted;
    g_steps.push_back(steps);
  }
  g_round_trip = {percentile(micros, 0.50), percentile(micros, 0.99)};
  state.counters["p50_us"] = g_round_trip.p50;
  state.counters["p99_us"] = g_round_trip.p99;
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(200);

// --- the reference: a plain TCP ping-pong of the same bytes ------------------------------

bool receive_all(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void BM_TcpPingPong(benchmark::State& state) {
  const std::size_t size = std::max<std::size_t>(g_message_bytes, 1);
  bench::LoopbackListener listener;
  std::thread echo([&] {
    const int fd = listener.accept();
    no_delay(fd);
    Bytes buffer(size);
    while (receive_all(fd, buffer.data(), size) && bench::send_all(fd, buffer.data(), size)) {
    }
    ::close(fd);
  });
  const int fd = listener.connect();
  no_delay(fd);
  Bytes message(size, 0x42);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!bench::send_all(fd, message.data(), size) || !receive_all(fd, message.data(), size)) {
      state.SkipWithError("the echo failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  echo.join();
  if (micros.empty()) return;
  g_ping_pong = {percentile(micros, 0.50), percentile(micros, 0.99)};
  state.counters["p50_us"] = g_ping_pong.p50;
  state.counters["p99_us"] = g_ping_pong.p99;
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_TcpPingPong)->Unit(benchmark::kMicrosecond)->Iterations(200);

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

void print_steps() {
  if (g_steps.empty()) return;
  auto step = [](const char* name, double Steps::*field) {
    std::vector<double> samples;
    for (const Steps& steps : g_steps) samples.push_back(steps.*field);
    std::cout << "  " << name << ": p50 " << percentile(samples, 0.50) << " us, p99 " << percentile(samples, 0.99)
              << " us\n";
  };
  std::cout << "Where a round trip's time goes (two messages):\n";
  step("seal, store and publish at the author", &Steps::send);
  step("the way to the reader (network, gossip)", &Steps::transit);
  step("open, check and store at the reader", &Steps::take);
  step("off the processor (waiting, or preempted)", &Steps::off_cpu);
  long preempted = 0;
  for (const Steps& steps : g_steps) preempted += steps.preempted;
  std::cout << "  pushed off the processor by other programs: " << preempted << " times in " << g_steps.size()
            << " round trips\n";
}

void print_ratios() {
  if (g_round_trip.p50 <= 0 || g_ping_pong.p50 <= 0) return;
  std::cout << "Round trip of a " << g_message_bytes << "-byte message (aims: p50 under 2 ms, p99 under 5 ms):\n"
            << "  p50 " << g_round_trip.p50 << " us against " << g_ping_pong.p50 << " us, ratio "
            << g_ping_pong.p50 / g_round_trip.p50 << "x\n"
            << "  p99 " << g_round_trip.p99 << " us against " << g_ping_pong.p99 << " us, ratio "
            << g_ping_pong.p99 / g_round_trip.p99 << "x\n";
  print_steps();
  char figures[120];
  std::snprintf(figures, sizeof figures, "p50 %.0f vs %.0f us", g_round_trip.p50, g_ping_pong.p50);
  corvetail::bench::summary_row("two_nodes", "round trip p50", "TcpPingPong", g_ping_pong.p50 / g_round_trip.p50,
                                figures);
  std::snprintf(figures, sizeof figures, "p99 %.0f vs %.0f us", g_round_trip.p99, g_ping_pong.p99);
  corvetail::bench::summary_row("two_nodes", "round trip p99", "TcpPingPong", g_ping_pong.p99 / g_round_trip.p99,
                                figures);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_ratios();
  benchmark::Shutdown();
  return 0;
}
