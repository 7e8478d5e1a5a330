// What a peer flooding a holder with media v2 META requests costs the holder, on loopback (TCP,
// private network, Noise, yamux, request-response), both nodes with their network loops and
// blocking pools as the node runs them. The flooder keeps 64 requests in flight and asks again
// the moment one is answered, as a member looping over a long video's pieces does.
//   BM_FloodServed:    the reference: the holder's rate window is turned by hand every 5,000
//                      requests, so every request is admitted and served (its META read from disk).
//   BM_FloodPastLimit: the holder's window is past its limit first, then the flood goes on: every
//                      request is refused.
// Each floods for 12 s of wall time and reports as its time the CPU time the holder's network
// thread spent meanwhile; the refused requests' cost beside the served ones' is the last line.
// The holder runs on a thread of its own, as a node on another machine would; its clock follows
// the wall clock, besides its minutes turned by hand.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/network_queues/queue_command.hpp"
#include "app/runtime/chunk_buffer_heap.hpp"
#include "bench/loopback_pair.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/media/object_names.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/task.hpp"

using namespace corvetail;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kInFlight = 64;
constexpr std::uint64_t kServedPerMinute = 5'000;
/// Past the holder's 6,000 a minute: from there on, every request in flight is past it.
constexpr std::uint64_t kPastTheLimit = 6'000 + kInFlight;
/// Longer than a refusal is kept (10 s), so that the flood past the limit is answered once.
constexpr auto kFloodFor = 12s;

/// What the flood brought back.
struct Tally {
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> served{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::size_t> running{0};
  std::atomic<bool> stop{false};
  std::uint64_t answered() const { return served + refused; }
};

double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A holder of one small object and a flooder, made once for the whole run.
struct Pair : bench::LoopbackPair {
  std::string cid;
  std::optional<app::SwarmCommandSender> commands;
  std::shared_ptr<p2p::ManualTimerSource> holder_clock = std::make_shared<p2p::ManualTimerSource>();
  bool ready = false;

  fs::path holder_media() const { return holder.participant.folder.path() / "media"; }

  Pair() {
    if (!start(0x70)) return;
    const std::string bytes(64 * 1024, 'v');
    cid = core::sha256_hex(as_bytes(bytes));
    fs::create_directories(holder_media());
    std::ofstream(holder_media() / cid, std::ios::binary) << bytes;
    std::ofstream(holder_media() / (cid + ".mime")) << "video/mp4";
    const bool dialled = connect([&] {
      run_node_loop(holder_io, holder, std::nullopt, std::make_shared<app::ConnectedPeers>(dirty), holder_clock);
    });
    if (!dialled) return;
    auto [tx, rx] = p2p::channel<app::SwarmCommand>(4 * kInFlight);
    commands.emplace(std::move(tx));
    run_node_loop(io, fetcher, std::move(rx), connected, p2p::asio_timer_source(io));
    ready = wait_for([&] { return !connected->list().empty(); }, 120s);
  }
  ~Pair() { stop_threads(); }

  /// Moves the holder's clock on the holder's thread, where its sleeps wait.
  void advance_holder(p2p::Duration by) {
    asio::post(holder_io, [clock = holder_clock, by] { clock->advance(by); });
  }

  void run_node_loop(asio::io_context& loop_io, examples::SwarmNode& node, std::optional<app::SwarmCommandReceiver> receiver,
                     std::shared_ptr<app::ConnectedPeers> peers, std::shared_ptr<p2p::TimerSource> timers) {
    app::LoopSwarmCells cells{nullptr, std::move(peers)};
    cells.spawn = [&loop_io](p2p::BoxFuture<void> task) { p2p::spawn(loop_io, std::move(task)); };
    run_loop(loop_io, std::move(timers), node, loop_context(node), std::move(receiver), std::move(cells));
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    return LoopbackPair::wait_for(done, limit, [this](p2p::Duration turn) { advance_holder(turn); });
  }
};

std::unique_ptr<Pair> made;

Pair& pair() {
  if (!made) made = std::make_unique<Pair>();
  return *made;
}

/// One of the flood's requests in flight: asks, and asks again once answered, until told to stop.
p2p::Task<void> keep_asking(Pair& nodes, std::shared_ptr<Tally> tally) {
  while (!tally->stop) {
    auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
    ++tally->sent;
    auto queued = app::queue_command(*nodes.commands, app::SwarmCommand{app::command::RequestMediaChunk{
                                                          nodes.cid, *nodes.holder.id, std::move(reply)}});
    (void)co_await std::move(queued);
    auto waiting = p2p::BoxFuture<std::optional<Result<core::MediaV2Meta>>>(
        std::make_unique<p2p::OneshotReceiver<Result<core::MediaV2Meta>>>(std::move(answer)));
    auto answered = co_await std::move(waiting);
    if (answered && *answered) {
      ++tally->served;
    } else {
      ++tally->refused;
    }
  }
  --tally->running;
}

std::shared_ptr<Tally> start_flood(Pair& nodes) {
  auto tally = std::make_shared<Tally>();
  tally->running = kInFlight;
  for (std::size_t i = 0; i < kInFlight; ++i) p2p::spawn(nodes.io, p2p::boxed(keep_asking(nodes, tally)));
  return tally;
}

/// Stops the flood and waits for its last answers, whatever the holder held: its window is
/// turned on, as a later minute would.
bool end_flood(Pair& nodes, Tally& tally) {
  tally.stop = true;
  nodes.advance_holder(61s);
  return nodes.wait_for([&] { return tally.running == 0; }, 180s);
}

/// Floods for 12 s; the holder's network thread's CPU seconds meanwhile. `turn_every` turns the
/// holder's window by hand every so many requests (0: never).
double flood(Pair& nodes, Tally& tally, std::uint64_t turn_every) {
  const double cpu_before = thread_cpu_seconds(nodes.holder_thread);
  const auto until = std::chrono::steady_clock::now() + kFloodFor;
  std::uint64_t turned_at = tally.sent;
  (void)nodes.wait_for(
      [&] {
        if (turn_every > 0 && tally.sent - turned_at >= turn_every) {
          nodes.advance_holder(60s);
          turned_at = tally.sent;
        }
        return std::chrono::steady_clock::now() >= until;
      },
      60s);
  return thread_cpu_seconds(nodes.holder_thread) - cpu_before;
}

struct Figures {
  double cpu = 0;
  double requests = 0;
};
Figures served_figures;
Figures refused_figures;

void BM_FloodServed(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  for (auto _ : state) {
    nodes.advance_holder(61s);
    auto tally = start_flood(nodes);
    const double cpu = flood(nodes, *tally, kServedPerMinute);
    const auto answered = tally->answered();
    const auto refused = tally->refused.load();
    if (!end_flood(nodes, *tally)) return state.SkipWithError("the flood's last answers never came");
    if (refused > 0) return state.SkipWithError("a request of the reference was refused");
    state.SetIterationTime(cpu);
    served_figures = {cpu, static_cast<double>(answered)};
  }
}
BENCHMARK(BM_FloodServed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_FloodPastLimit(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  for (auto _ : state) {
    nodes.advance_holder(61s);
    auto tally = start_flood(nodes);
    if (!nodes.wait_for([&] { return tally->sent >= kPastTheLimit; }, 120s)) {
      return state.SkipWithError("the flood did not reach the holder's limit");
    }
    const auto before = tally->answered();
    const double cpu = flood(nodes, *tally, 0);
    const auto answered = tally->answered() - before;
    if (!end_flood(nodes, *tally)) return state.SkipWithError("the flood's last answers never came");
    if (tally->refused == 0) return state.SkipWithError("no request was refused");
    state.SetIterationTime(cpu);
    refused_figures = {cpu, static_cast<double>(answered)};
  }
}
BENCHMARK(BM_FloodPastLimit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void print_ratio(const bench::BenchTimes& times) {
  if (!times.contains("BM_FloodServed/iterations:1/manual_time") ||
      !times.contains("BM_FloodPastLimit/iterations:1/manual_time") || refused_figures.cpu <= 0) {
    return;
  }
  const double seconds = std::chrono::duration<double>(kFloodFor).count();
  std::printf("%zu META requests in flight for %.0f s, the holder's network thread:\n", kInFlight, seconds);
  std::printf("  served:         %.3f of a core, %.0f requests answered\n", served_figures.cpu / seconds,
              served_figures.requests);
  std::printf("  past the limit: %.3f of a core, %.0f requests answered\n", refused_figures.cpu / seconds,
              refused_figures.requests);
  const double ratio = served_figures.cpu / refused_figures.cpu;
  std::printf("  the flood past the limit costs %.3f of what it costs served (ratio %.2fx)\n", 1 / ratio, ratio);
  char figures[120];
  std::snprintf(figures, sizeof figures, "%.3f vs %.3f of a core", refused_figures.cpu / seconds,
                served_figures.cpu / seconds);
  bench::summary_row("media_rate_limit", "64-in-flight META flood past the limit, holder's core", "FloodServed", ratio,
                     figures);
}

}  // namespace

int main(int argc, char** argv) {
  app::keep_chunk_buffers_in_heap();  // as the node's own start does
  const int status = bench::run_with_ratios(argc, argv, print_ratio);
  made.reset();  // both nodes stopped and their folders gone
  return status;
}
