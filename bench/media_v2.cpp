// One large object in 2 MiB chunks over media v2 on loopback (TCP, private network, Noise,
// yamux, request-response), with both nodes' network loops and blocking pools as the node runs
// them:
//   BM_MediaV2Pull: a 1 GiB object prepared (META), pulled with 8 chunk requests in flight
//                   through the chunk ledger and the part writer, then verified against its
//                   content id (SHA-256) and moved into place.
//   BM_TcpCopy:     the reference, in the same run: the same file over one plain TCP connection
//                   on loopback, read from disk and written to a file.
// The holder runs on a thread of its own, as a node on another machine would, and the copy's
// sender has one too; the fetcher's loop, ledger and lane run on the benchmark's thread.
// The last line gives the pull's bytes per second as a ratio of the copy's (aim: 0.5 or more).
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
#include <thread>

#include "app/downloads/completion/finalize_download.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/preparation/chunked_transfer.hpp"
#include "app/downloads/transfer/chunk_reply.hpp"
#include "app/downloads/transfer/chunk_requests.hpp"
#include "app/downloads/transfer/download_progress.hpp"
#include "app/program/logging.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/runtime/chunk_buffer_heap.hpp"
#include "bench/loopback_listener.hpp"
#include "bench/loopback_pair.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/util/hex.hpp"

using namespace corvetail;
using namespace corvetail::app::downloads;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kObjectSize = 1024ull * 1024 * 1024;
constexpr std::size_t kInFlight = 8;

/// A 1 GiB file of pseudo-random bytes and its content id, written block by block.
std::string write_object(const fs::path& path) {
  std::mt19937_64 random(11);
  core::Sha256 digest;
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1024 * 1024 / 8);
  for (std::uint64_t written = 0; written < kObjectSize; written += 1024 * 1024) {
    for (auto& word : block) word = random();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
    digest.update(ByteView(bytes, 1024 * 1024));
    out.write(reinterpret_cast<const char*>(bytes), 1024 * 1024);
  }
  return hex_encode(digest.finish());
}

// A holder and a fetcher, made once for the whole run. The fetcher's application state sends
// its commands to its loop, whose range requests go through the state's chunk ledger.
struct Pair : bench::LoopbackPair {
  std::string cid;
  std::shared_ptr<p2p::TimerSource> timers = p2p::asio_timer_source(io);
  std::optional<app::AppState> state;
  bool ready = false;

  fs::path holder_media() const { return holder.participant.folder.path() / "media"; }
  fs::path fetcher_folder() const { return fetcher.participant.folder.path(); }

  Pair() {
    if (!start(0x6f)) return;
    fs::create_directories(holder_media());
    cid = write_object(holder_media() / "object");
    fs::rename(holder_media() / "object", holder_media() / cid);
    std::ofstream(holder_media() / (cid + ".mime")) << "video/mp4";
    const bool dialled = connect([&] {
      run_node_loop(holder_io, p2p::asio_timer_source(holder_io), holder, std::nullopt,
                    std::make_shared<app::ConnectedPeers>(dirty), nullptr);
    });
    if (!dialled) return;
    auto [tx, rx] = p2p::channel<app::SwarmCommand>(256);
    state.emplace(std::move(tx), timers, app::downloads::make_download_parts);
    state->downloads->spawner->attach([this](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); });
    run_node_loop(io, timers, fetcher, std::move(rx), connected, state->downloads->ledger);
    ready = wait_for([&] { return !connected->list().empty(); });
  }
  ~Pair() { stop_threads(); }

  void run_node_loop(asio::io_context& loop_io, std::shared_ptr<p2p::TimerSource> loop_timers, examples::SwarmNode& node,
                     std::optional<app::SwarmCommandReceiver> receiver, std::shared_ptr<app::ConnectedPeers> peers,
                     std::shared_ptr<ChunkLedger> ledger) {
    app::LoopSwarmCells cells{nullptr, std::move(peers)};
    cells.chunk_ledger = std::move(ledger);
    run_loop(loop_io, std::move(loop_timers), node, loop_context(node), std::move(receiver), std::move(cells));
  }

  bool wait_for(const std::function<bool()>& done) { return LoopbackPair::wait_for(done, std::chrono::seconds(600)); }
};

std::unique_ptr<Pair> made;

Pair& pair() {
  if (!made) made = std::make_unique<Pair>();
  return *made;
}

/// Keeps up to 8 chunk requests in flight until the job holds every chunk; a failed or lost
/// request is asked again.
p2p::Task<bool> pull_chunks(app::AppState state, DownloadJob& job) {
  auto& ledger = *state.downloads->ledger;
  const app::EmitEvent no_events;
  p2p::FuturesUnordered<BackgroundChunkResult> running;
  std::vector<std::uint64_t> wanted;
  for (std::uint64_t index = job.chunk_bitmap.size(); index-- > 0;) wanted.push_back(index);
  while (!wanted.empty() || !running.empty()) {
    while (!wanted.empty() && running.size() < kInFlight) {
      const auto index = wanted.back();
      const auto offset = index * kChunkSize;
      const auto length = std::min(kChunkSize, job.total_size - offset);
      const auto opened = ledger.ledger_open_request(
          job.sources, ChunkRequestSpec{job.cid, index, offset, length, kLaneBackground, kUrgencyBackground, false, false},
          state.timers->now());
      const auto* granted = std::get_if<Opened>(&opened);
      if (!granted) break;
      wanted.pop_back();
      running.push(background_chunk_request(ChunkRequestFields{job.cid, state, granted->source, offset,
                                                               static_cast<std::uint32_t>(length), granted->request_id,
                                                               index}));
    }
    if (running.empty()) {
      auto pause = state.timers->sleep(std::chrono::milliseconds(5));
      co_await std::move(pause);
      continue;
    }
    auto next = p2p::make_future<std::optional<BackgroundChunkResult>>(
        [&running](p2p::Context& cx) { return running.poll_next(cx); });
    auto finished = co_await std::move(next);
    if (!finished) continue;
    const auto index = finished->chunk_index;
    const bool kept = apply_chunk_reply(job, index, finished->source, std::move(finished->outcome), kChunkSize,
                                        ChunkReplyParts{ledger, *state.downloads->range_buffer, no_events,
                                                        kLaneBackground, state.timers->now()});
    if (!kept && !job.chunk_bitmap[index]) wanted.push_back(index);
    if (job.sources.empty()) co_return false;
  }
  // Every chunk is with the writer; the job is complete once the writer has them all on disk.
  while (std::find(job.written.begin(), job.written.end(), 0) != job.written.end()) {
    (void)emit_media_progress(job, kChunkSize, no_events, state.timers->now());
    auto pause = state.timers->sleep(std::chrono::milliseconds(5));
    co_await std::move(pause);
  }
  co_return true;
}

p2p::Task<void> pull_object(Pair& nodes, std::shared_ptr<std::optional<bool>> outcome) {
  auto& state = *nodes.state;
  DownloadRequest request{nodes.cid, *nodes.fetcher.id, *nodes.holder.id, nodes.fetcher_folder(), state, {}, false,
                          true, {}, part_writer_registry()};
  auto preparing = run_chunked_transfer(std::move(request));
  auto prepared = co_await std::move(preparing);
  if (!prepared) {
    std::cerr << "preparation failed: " << prepared.error().message << "\n";
    outcome->emplace(false);
    co_return;
  }
  auto job = std::move(*prepared);
  auto pulling = pull_chunks(state, job);
  if (!co_await std::move(pulling)) {
    outcome->emplace(false);
    co_return;
  }
  auto held = std::make_shared<DownloadJob>(std::move(job));
  auto verifying = app::on_blocking_pool<bool>(
      [held, store = nodes.fetcher.participant.store, folder = nodes.fetcher_folder(), doubts = state.downloads->doubts] {
        return finalize_download(std::move(*held), *store, folder, app::swarm_task::NoContentFilter(), *doubts) ==
               Finalized::InPlace;
      },
      false);
  outcome->emplace(co_await std::move(verifying));
}

void BM_MediaV2Pull(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(nodes.fetcher_folder() / "media");
    state.ResumeTiming();
    auto outcome = std::make_shared<std::optional<bool>>();
    p2p::spawn(nodes.io, p2p::boxed(pull_object(nodes, outcome)));
    if (!nodes.wait_for([&] { return outcome->has_value(); }) || !**outcome) {
      return state.SkipWithError("the object was not pulled and verified");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_MediaV2Pull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- the reference: the file over one plain TCP connection ----------------------------------

void BM_TcpCopy(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  const bench::LoopbackListener listener;
  const fs::path copy = nodes.fetcher_folder() / "tcp-copy";
  std::vector<char> buffer(kChunkSize);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    std::thread sender([&] {
      const int fd = listener.accept();
      std::ifstream in(nodes.holder_media() / nodes.cid, std::ios::binary);
      std::vector<char> block(kChunkSize);
      while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        if (!bench::send_all(fd, block.data(), static_cast<std::size_t>(in.gcount()))) break;
      }
      ::close(fd);
    });
    const int fd = listener.connect();
    std::ofstream out(copy, std::ios::binary);
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) out.write(buffer.data(), n);
    ::close(fd);
    out.close();
    sender.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}
BENCHMARK(BM_TcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void print_ratio(const bench::BenchTimes& times) {
  const auto pull = times.find("BM_MediaV2Pull/iterations:3/real_time");
  const auto copy = times.find("BM_TcpCopy/iterations:3/real_time");
  if (pull == times.end() || copy == times.end() || pull->second <= 0) return;
  const double mib = static_cast<double>(kObjectSize) / (1024.0 * 1024.0);
  std::cout << "1 GiB object (aim: 0.5 or more):\n"
            << "  pull " << pull->second << " ms (" << mib / (pull->second / 1000.0) << " MiB/s) against a TCP copy's "
            << copy->second << " ms (" << mib / (copy->second / 1000.0) << " MiB/s), ratio "
            << copy->second / pull->second << "x\n";
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f MiB/s", mib / (pull->second / 1000.0),
                mib / (copy->second / 1000.0));
  bench::summary_row("media_v2", "1 GiB pull, 8 x 2 MiB in flight, verified", "TcpCopy", copy->second / pull->second,
                     figures);
}

}  // namespace

int main(int argc, char** argv) {
  app::keep_chunk_buffers_in_heap();  // as the node's own start does
  // The log as the node installs it, a file written by a thread of its own: the pull's lines
  // cost what they cost a user, not what a terminal makes of them.
  const examples::NodeFolder log_folder;
  auto log = app::install_logging(log_folder.path(), app::log_filter_from_environment());
  if (!log) {
    std::cerr << "install_logging: " << log.error().message << "\n";
    return 1;
  }
  const int status = bench::run_with_ratios(argc, argv, print_ratio);
  made.reset();  // both nodes stopped and their folders gone, before the log
  return status;
}
