// A Lethe node takes in what a loopback peer offers (TCP, private network, Noise, yamux,
// request-response), with both nodes' network loops and blocking pools as the node runs them:
//   BM_LetheIngest: the peer notices 200 fragments of 4 MiB over the lethe-query protocol; the
//                   Lethe node's ingest admits each, its fragment workers (12 at a time) fetch
//                   it by chunks, hash it on the way, land it in the Lethe root and record it.
//                   The time runs from the first notice to the 200th stored row.
//   BM_TcpCopy:     the reference, in the same run: the same 200 files over one plain TCP
//                   connection on loopback, read from disk and written to files.
//   BM_DiskOnly:    what the disk alone costs the ingest, in the same run: the same 200 files
//                   made durable as a landing makes them (written in two chunks, flushed,
//                   renamed, the folder flushed, a type file beside them likewise) by four
//                   threads, as many as the blocking pool has; no network, no hashing.
// The offering peer runs on a thread of its own, as a node on another machine would, and the
// copy's sender has one too. The last line gives the ingest's bytes per second as a ratio of
// the copy's (aim: 0.5 or more); the line before it, the disk's alone, the bound the copy does
// not pay.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <atomic>
#include <random>
#include <thread>

#include "app/downloads/lethe/lethe_fragment_fetch.hpp"
#include "app/program/logging.hpp"
#include "app/runtime/chunk_buffer_heap.hpp"
#include "bench/loopback_listener.hpp"
#include "bench/loopback_pair.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/crypto/sha256.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/store/lethe_fragments.hpp"
#include "p2p/util/hex.hpp"

using namespace corvetail;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFragments = 200;
constexpr std::size_t kFragmentSize = 4u << 20;
constexpr std::uint64_t kTotalBytes = static_cast<std::uint64_t>(kFragments) * kFragmentSize;

// The offering peer (the pair's holder) and the Lethe node (its fetcher), made once for the run.
struct Pair : bench::LoopbackPair {
  std::vector<std::string> cids;
  std::shared_ptr<p2p::TimerSource> timers = p2p::asio_timer_source(io);
  std::optional<app::SwarmCommandSender> holder_commands;
  bool ready = false;

  fs::path holder_media() const { return holder.participant.folder.path() / "media"; }
  fs::path lethe_folder() const { return fetcher.participant.folder.path(); }

  Pair() {
    if (!start(0x4c)) return;
    write_fragments();
    auto [holder_tx, holder_rx] = p2p::channel<app::SwarmCommand>(256);
    holder_commands.emplace(holder_tx);
    const bool dialled = connect([&] {
      run_node_loop(holder_io, p2p::asio_timer_source(holder_io), holder, std::move(holder_tx), std::move(holder_rx),
                    holder_connected, false);
    });
    if (!dialled) return;
    auto [tx, rx] = p2p::channel<app::SwarmCommand>(256);
    run_node_loop(io, timers, fetcher, std::move(tx), std::move(rx), connected, true);
    // Both sides must have taken the connection in: a notice the holder sends before its own
    // loop has seen it goes out as a dial with no address and fails.
    ready = wait_for([&] { return !connected->list().empty() && !holder_connected->list().empty(); },
                     std::chrono::seconds(600));
  }
  ~Pair() { stop_threads(); }

  /// 200 objects of pseudo-random bytes in the holder's media folder, each under its content id.
  void write_fragments() {
    fs::create_directories(holder_media());
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> words(kFragmentSize / 8);
    for (std::size_t i = 0; i < kFragments; ++i) {
      for (auto& word : words) word = random();
      const ByteView bytes(reinterpret_cast<const std::uint8_t*>(words.data()), kFragmentSize);
      const auto cid = hex_encode(core::sha256(bytes));
      std::ofstream(holder_media() / cid, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      std::ofstream(holder_media() / (cid + ".mime")) << "video/mp4";
      cids.push_back(cid);
    }
  }

  void run_node_loop(asio::io_context& loop_io, std::shared_ptr<p2p::TimerSource> loop_timers, examples::SwarmNode& node,
                     app::SwarmCommandSender commands, app::SwarmCommandReceiver receiver,
                     std::shared_ptr<app::ConnectedPeers> peers, bool keeps_fragments) {
    auto context = loop_context(node);
    context->commands = std::move(commands);
    context->own_peer_id = node.id->to_bytes();
    context->account_key = std::make_shared<const p2p::Keypair>(node.participant.keypair);
    context->lethe.node = std::make_shared<const app::LetheNodeKey>(app::LetheNodeKey::of(node.participant.keypair));
    if (keeps_fragments) context->lethe.settings->set({true, 0, {}});
    app::LoopSwarmCells cells{nullptr, std::move(peers)};
    // The ingest, its fragment workers and the upkeep are tasks the loop starts on its own thread.
    cells.spawn = [&loop_io](p2p::BoxFuture<void> task) { p2p::spawn(loop_io, std::move(task)); };
    run_loop(loop_io, std::move(loop_timers), node, std::move(context), std::move(receiver), std::move(cells));
  }

  std::size_t stored() const {
    std::size_t count = 0;
    for (const auto& cid : cids) count += core::has_lethe_fragment(*fetcher.participant.store, cid);
    return count;
  }

  /// The Lethe node forgets every fragment, so the next round takes all 200 in again.
  void forget_fragments() {
    auto writer = fetcher.participant.store->lock_writer();
    (void)writer->exec("DELETE FROM lethe_fragments");
    fs::remove_all(core::lethe_dir(lethe_folder()));
  }
};

std::unique_ptr<Pair> made;

Pair& pair() {
  if (!made) made = std::make_unique<Pair>();
  return *made;
}

void BM_LetheIngest(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  for (auto _ : state) {
    state.PauseTiming();
    nodes.forget_fragments();
    state.ResumeTiming();
    for (const auto& cid : nodes.cids) {
      auto [reply, answer] = p2p::oneshot<bool>();
      app::SwarmCommand notice{
          app::command::LetheNotify{*nodes.fetcher.id, {cid, kFragmentSize, "video/mp4"}, std::move(reply)}};
      if (!nodes.holder_commands->try_send(std::move(notice))) return state.SkipWithError("the notice did not queue");
    }
    // The row count is read every 100 ms: often enough for a run of seconds, rarely enough
    // not to stand in the writers' way.
    std::size_t stored = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while ((stored = nodes.stored()) < kFragments && std::chrono::steady_clock::now() < limit) {
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < next) nodes.io.run_one_for(std::chrono::milliseconds(20));
    }
    if (stored < kFragments) {
      std::cerr << stored << " of " << kFragments << " fragments stored\n";
      return state.SkipWithError("not every fragment was stored");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}
BENCHMARK(BM_LetheIngest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// --- the reference: the same files over one plain TCP connection --------------------------------

void BM_TcpCopy(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  const bench::LoopbackListener listener;
  const fs::path copies = nodes.lethe_folder() / "tcp-copies";
  std::vector<char> buffer(1u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copies);
    fs::create_directories(copies);
    state.ResumeTiming();
    std::thread sender([&] {
      const int fd = listener.accept();
      std::vector<char> block(kFragmentSize);
      for (const auto& cid : nodes.cids) {
        std::ifstream in(nodes.holder_media() / cid, std::ios::binary);
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (!bench::send_all(fd, block.data(), block.size())) break;
      }
      ::close(fd);
    });
    const int fd = listener.connect();
    for (const auto& cid : nodes.cids) {
      std::ofstream out(copies / cid, std::ios::binary);
      for (std::size_t got = 0; got < kFragmentSize;) {
        const auto n = ::recv(fd, buffer.data(), std::min(buffer.size(), kFragmentSize - got), 0);
        if (n <= 0) break;
        out.write(buffer.data(), n);
        got += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
    sender.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}
BENCHMARK(BM_TcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// --- what the disk alone costs: the same files made durable, with no network ------------------

constexpr int kDiskThreads = 4;

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

/// `bytes` to `target` through a file beside it, flushed, renamed and its folder flushed.
bool write_durably(const fs::path& target, const char* bytes, std::size_t size, std::size_t piece) {
  const fs::path temporary = target.string() + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < size; done += piece) {
    written = write_all(fd, bytes + done, std::min(piece, size - done));
  }
  written = written && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) return false;
  sync_folder(target.parent_path());
  return true;
}

void BM_DiskOnly(benchmark::State& state) {
  Pair& nodes = pair();
  if (!nodes.ready) return state.SkipWithError("the nodes did not connect");
  const fs::path copies = nodes.lethe_folder() / "disk-copies";
  const std::vector<char> block(kFragmentSize, 7);
  static constexpr char kMime[] = "video/mp4";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copies);
    fs::create_directories(copies);
    state.ResumeTiming();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kDiskThreads; ++t) {
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < nodes.cids.size();) {
          const fs::path target = copies / nodes.cids[i];
          if (!write_durably(target, block.data(), block.size(), app::downloads::kLetheFragmentChunk) ||
              !write_durably(target.string() + ".mime", kMime, sizeof kMime - 1, sizeof kMime)) {
            failed = true;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failed) return state.SkipWithError("a file could not be written");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}
BENCHMARK(BM_DiskOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void print_ratio(const bench::BenchTimes& times) {
  const auto ingest = times.find("BM_LetheIngest/iterations:2/real_time");
  const auto copy = times.find("BM_TcpCopy/iterations:2/real_time");
  if (ingest == times.end() || copy == times.end() || ingest->second <= 0) return;
  const double mib = static_cast<double>(kTotalBytes) / (1024.0 * 1024.0);
  if (const auto disk = times.find("BM_DiskOnly/iterations:2/real_time"); disk != times.end() && disk->second > 0) {
    std::cout << "the disk alone makes the same files durable in " << disk->second << " ms ("
              << mib / (disk->second / 1000.0) << " MiB/s): the ingest can reach at most "
              << copy->second / disk->second << "x of the TCP copy\n";
  }
  std::cout << "200 fragments of 4 MiB (aim: 0.5 or more):\n"
            << "  ingest " << ingest->second << " ms (" << mib / (ingest->second / 1000.0)
            << " MiB/s) against a TCP copy's " << copy->second << " ms (" << mib / (copy->second / 1000.0)
            << " MiB/s), ratio " << copy->second / ingest->second << "x\n";
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f MiB/s", mib / (ingest->second / 1000.0),
                mib / (copy->second / 1000.0));
  bench::summary_row("lethe_ingest", "200 x 4 MiB noticed, fetched, checked, stored", "TcpCopy",
                     copy->second / ingest->second, figures);
}

}  // namespace

int main(int argc, char** argv) {
  app::keep_chunk_buffers_in_heap();  // as the node's own start does
  const examples::NodeFolder log_folder;
  auto log = app::install_logging(log_folder.path(), app::log_filter_from_environment());
  if (!log) {
    std::cerr << "install_logging: " << log.error().message << "\n";
    return 1;
  }
  const int status = bench::run_with_ratios(argc, argv, print_ratio);
  made.reset();
  return status;
}
