// Bytes per second through a relay circuit, as a ratio of the same bytes over a direct stream,
// both in this process over in-memory pipes, so the ratio is the relay's own copying cost:
//   - direct: the sender writes into one pipe, the receiver reads from its other end;
//   - relayed: the sender writes into the source's pipe, the relay's circuit copies into the
//     destination's pipe, the receiver reads from there.
// Everything is polled by hand on one thread; each iteration moves 16 MiB in 16 KiB writes.
//
//   bench_relay [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/relay/circuit_relay.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::p2p;

constexpr std::size_t kTotal = 16 * 1024 * 1024;
constexpr std::size_t kChunk = 16 * 1024;

// Moves kTotal bytes from `from` to `to`, giving `step` a turn whenever neither side can go on.
template <class Step>
void pump(AsyncStream& from, AsyncStream& to, Step step) {
  CountingWaker waker;
  Context cx = waker.context();
  Bytes chunk(kChunk, 0x5a);
  Bytes sink(kChunk);
  std::size_t sent = 0;
  std::size_t received = 0;
  while (received < kTotal) {
    bool moved = false;
    if (sent < kTotal) {
      auto wrote = from.poll_write(cx, ByteView(chunk).first(std::min(kChunk, kTotal - sent)));
      if (wrote.is_ready() && wrote->has_value()) {
        sent += **wrote;
        moved = true;
      }
    }
    auto read = to.poll_read(cx, sink);
    if (read.is_ready() && read->has_value() && **read > 0) {
      received += **read;
      moved = true;
    }
    if (!moved) step(cx);
  }
}

void BM_Direct(benchmark::State& state) {
  for (auto _ : state) {
    auto pipe = memory_pipe(256 * 1024);
    pump(*pipe.left, *pipe.right, [](Context&) {});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond);

void BM_Relayed(benchmark::State& state) {
  for (auto _ : state) {
    auto source = memory_pipe(256 * 1024);
    auto destination = memory_pipe(256 * 1024);
    auto circuit = relay::relay_circuit(relay::FramedStream::Parts{std::move(source.right), {}},
                                        relay::FramedStream::Parts{std::move(destination.right), {}},
                                        relay::CircuitLimits{std::chrono::hours(1), 0},
                                        std::make_shared<ManualTimerSource>());
    pump(*source.left, *destination.left, [&](Context& cx) { (void)circuit->poll(cx); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Relayed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    auto direct = times.find("BM_Direct");
    auto relayed = times.find("BM_Relayed");
    if (direct == times.end() || relayed == times.end()) return;
    const double ratio = direct->second / relayed->second;
    std::printf("relayed bytes/s as a share of direct: %.2f\n", ratio);
    char figures[80];
    std::snprintf(figures, sizeof figures, "%.0f vs %.0f MB/s", kTotal / relayed->second / 1e3,
                  kTotal / direct->second / 1e3);  // times in ms
    corvetail::bench::summary_row("relay", "bytes/s through a circuit", "direct stream", ratio, figures);
  });
}
