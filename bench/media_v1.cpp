// Whole objects over the media protocol on loopback (TCP, private network, Noise, yamux,
// request-response), read from the holder's disk and checked, written and indexed by the
// fetcher, both with their network loops and blocking pools as the node runs them:
//   BM_MediaV1Fetch: 400 objects of 512 KiB asked with RequestMediaFromAll, at most 50 at a
//                    time as a fetcher asks, until every one is kept ("media-ready"). The
//                    holder answers a peer 240 requests a minute; its minute is turned by hand
//                    every 150 requests, so the limit never answers a request empty.
//                    The holder runs on a thread of its own, as a node on another machine would;
//                    its clock is moved on that thread.
//   BM_TcpCopy:      the reference, in the same run: the same 400 files, each copied over a
//                    plain TCP connection of its own on loopback (read from disk, written to
//                    disk, the sender on its own thread).
// The last line gives the fetch's wall time as a ratio of the copy's (aim: 0.5 or more).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "app/runtime/chunk_buffer_heap.hpp"
#include "bench/loopback_listener.hpp"
#include "bench/loopback_pair.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/media/object_names.hpp"
#include "p2p/core/manual_timer.hpp"

using namespace corvetail;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kObjects = 400;
constexpr std::size_t kObjectSize = 512 * 1024;
constexpr std::size_t kInFlight = 50;
constexpr std::size_t kPerMinute = 150;

/// Counts the objects the fetcher kept.
class ReadyCount final : public app::InterfaceEvents {
 public:
  void emit(std::string_view event, std::string) override {
    if (event == "media-ready") ++count;
  }
  std::atomic<std::size_t> count{0};
};

Bytes random_object(std::mt19937_64& random) {
  Bytes bytes(kObjectSize);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

void write_file(const fs::path& path, const char* data, std::size_t size) {
  std::ofstream(path, std::ios::binary).write(data, static_cast<std::streamsize>(size));
}

// A holder and a fetcher, made once for the whole run; the holder's clock is turned by hand.
struct Pair : bench::LoopbackPair {
  std::vector<std::string> cids;
  std::shared_ptr<ReadyCount> ready_count = std::make_shared<ReadyCount>();
  std::optional<app::SwarmCommandSender> commands;
  bool ready = false;
  std::shared_ptr<p2p::ManualTimerSource> holder_clock = std::make_shared<p2p::ManualTimerSource>();

  fs::path holder_media() const { return holder.participant.folder.path() / "media"; }
  fs::path fetcher_media() const { return fetcher.participant.folder.path() / "media"; }

  Pair() {
    if (!start(0x6e)) return;
    std::mt19937_64 random(7);
    fs::create_directories(holder_media());
    for (std::size_t i = 0; i < kObjects; ++i) {
      const auto bytes = random_object(random);
      cids.push_back(core::sha256_hex(bytes));
      write_file(holder_media() / cids.back(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const bool dialled = connect([&] {
      run_node_loop(holder_io, holder, std::nullopt, std::make_shared<app::ConnectedPeers>(dirty), holder_clock);
    });
    if (!dialled) return;
    auto [tx, rx] = p2p::channel<app::SwarmCommand>(2 * kObjects);
    commands.emplace(std::move(tx));
    run_node_loop(io, fetcher, std::move(rx), connected, p2p::asio_timer_source(io));
    ready = wait_for([&] { return !connected->list().empty(); });
  }
  ~Pair() { stop_threads(); }

  /// Moves the holder's clock on the holder's thread, where its sleeps wait.
  void advance_holder(p2p::Duration by) {
    asio::post(holder_io, [clock = holder_clock, by] { clock->advance(by); });
  }

  void run_node_loop(asio::io_context& loop_io, examples::SwarmNode& node, std::optional<app::SwarmCommandReceiver> receiver,
                     std::shared_ptr<app::ConnectedPeers> peers, std::shared_ptr<p2p::TimerSource> timers) {
    auto context = loop_context(node);
    context->events = ready_count;
    app::LoopSwarmCells cells{nullptr, std::move(peers)};
    cells.spawn = [&loop_io](p2p::BoxFuture<void> task) { p2p::spawn(loop_io, std::move(task)); };
    run_loop(loop_io, std::move(timers), node, std::move(context), std::move(receiver), std::move(cells));
  }

  /// The fetcher's side turned until `done`, for at most 120 s; the holder's clock follows the
  /// wall clock, besides its minutes turned by hand.
  bool wait_for(const std::function<bool()>& done) {
    return LoopbackPair::wait_for(done, std::chrono::seconds(120), [this](p2p::Duration turn) { advance_holder(turn); });
  }
};

std::unique_ptr<Pair> made;

Pair& pair() {
  if (!made) made = std::make_unique<Pair>();
  return *made;
}

void BM_MediaV1Fetch(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(nodes.fetcher_media());
    nodes.ready_count->count = 0;
    state.ResumeTiming();
    std::size_t sent = 0;
    bool refused = false;
    const bool kept = nodes.wait_for([&] {
      const std::size_t ready = nodes.ready_count->count;
      for (; sent < kObjects && sent < ready + kInFlight && !refused; ++sent) {
        if (sent % kPerMinute == 0) nodes.advance_holder(std::chrono::seconds(60));
        refused = !nodes.commands->try_send(app::SwarmCommand{app::command::RequestMediaFromAll{nodes.cids[sent], {}}});
      }
      return refused || ready == kObjects;
    });
    if (refused) return state.SkipWithError("the command queue refused a request");
    if (!kept) {
      // How far it got tells a refusal (the holder's limit) from answers that never came.
      static std::string lost;
      lost = "objects were lost: " + std::to_string(nodes.ready_count->count) + " of " + std::to_string(kObjects) +
             " kept, " + std::to_string(sent) + " asked";
      return state.SkipWithError(lost.c_str());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjects * kObjectSize));
}
BENCHMARK(BM_MediaV1Fetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- the reference: each file over a plain TCP connection of its own -----------------------

void BM_TcpCopy(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  // Each file's connection is made before the sender takes the one before it.
  const bench::LoopbackListener listener(64);
  const fs::path copies = nodes.fetcher.participant.folder.path() / "tcp-copies";
  std::vector<char> buffer(kObjectSize + 1);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copies);
    fs::create_directories(copies);
    state.ResumeTiming();
    std::thread sender([&] {
      std::vector<char> file(kObjectSize);
      for (const auto& cid : nodes.cids) {
        const int fd = listener.accept();
        std::ifstream(nodes.holder_media() / cid, std::ios::binary).read(file.data(), file.size());
        (void)bench::send_all(fd, file.data(), file.size());
        ::close(fd);
      }
    });
    for (const auto& cid : nodes.cids) {
      const int fd = listener.connect();
      std::size_t total = 0;
      for (ssize_t n; (n = ::recv(fd, buffer.data() + total, buffer.size() - total, 0)) > 0;) {
        total += static_cast<std::size_t>(n);
      }
      ::close(fd);
      write_file(copies / cid, buffer.data(), total);
    }
    sender.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjects * kObjectSize));
}
BENCHMARK(BM_TcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void print_ratio(const bench::BenchTimes& times) {
  const auto fetch = times.find("BM_MediaV1Fetch/iterations:3/real_time");
  const auto copy = times.find("BM_TcpCopy/iterations:3/real_time");
  if (fetch == times.end() || copy == times.end() || fetch->second <= 0) return;
  std::cout << kObjects << " objects of " << kObjectSize / 1024 << " KiB (aim: 0.5 or more):\n"
            << "  fetch " << fetch->second << " ms against a TCP copy's " << copy->second << " ms, ratio "
            << copy->second / fetch->second << "x\n";
  char figures[120];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f ms", fetch->second, copy->second);
  bench::summary_row("media_v1", "400 x 512 KiB fetch", "TcpCopy", copy->second / fetch->second, figures);
}

}  // namespace

int main(int argc, char** argv) {
  app::keep_chunk_buffers_in_heap();  // as the node's own start does
  const int status = bench::run_with_ratios(argc, argv, print_ratio);
  made.reset();  // both nodes stopped and their folders gone
  return status;
}
