// Throughput of the TCP connection pipeline (TCP, private network, Noise, yamux) between two
// endpoints on loopback, each on its own thread, beside two references measured in the same
// run: plain TCP over loopback, and libsodium's ChaCha20-Poly1305 plus XSalsa20 on one core
// over the same bytes in the same frame sizes (what one side of the pipeline has to do).
//
//   bench_transport [--bytes=N] [benchmark flags]
// --bytes sets how much each run carries (default 1 GiB, about 5 s per pipeline run).
// The last lines give MB/s of each and the pipeline's ratio to the cipher reference.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "p2p/core/spawn.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "p2p/util/sodium.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::p2p;
using Clock = std::chrono::steady_clock;

std::size_t g_bytes = std::size_t{1024} * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
// Plaintext per Noise frame: what the Noise layer puts in one frame at most.
constexpr std::size_t kFramePlaintext = 65535 - 16;

// CPU time of the calling thread: on a shared machine the wall clock also counts the time a
// side waited for a core, so each run reports the rate its busiest thread's CPU time allows.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Measured {
  Clock::duration wall;
  std::chrono::nanoseconds busiest_cpu;
};

double megabytes_per_second(std::size_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

void report(benchmark::State& state, Measured measured) {
  state.SetIterationTime(std::chrono::duration<double>(measured.wall).count());
  state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes));
  state.counters["MB/s"] = megabytes_per_second(g_bytes, measured.wall);
  state.counters["MB/s_cpu"] = megabytes_per_second(g_bytes, measured.busiest_cpu);
}

// --- the full pipeline -------------------------------------------------------------------

PnetKey bench_key() {
  PnetKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  return key;
}

SwarmTransport make_node(asio::io_context& io, const PnetKey& key, const Keypair& keypair) {
  auto noise = noise::Config::create(keypair);
  if (!noise) throw std::runtime_error("noise config");
  return make_tcp_pipeline(io, asio_timer_source(io),
                           TcpPipelineConfig{key, *noise, yamux::Config{}.set_max_num_streams(1024)});
}

// Reads every inbound stream to its end, counting the bytes.
struct Sink {
  SwarmTransport transport;
  std::atomic<std::size_t> received{0};
  std::atomic<bool> failed{false};
};

void run_sink(asio::io_context& io, Sink& sink) {
  struct State {
    SwarmTransport::element_type::ConnectionFuture upgrade;
    std::unique_ptr<StreamMuxerBox> muxer;
    std::vector<StreamBox> streams;
    Bytes buffer = Bytes(kChunk);
  };
  spawn_fn(io, [&sink, state = std::make_shared<State>()](Context& cx) -> Poll<void> {
    if (!state->muxer) {
      if (!state->upgrade) {
        auto event = sink.transport->poll(cx);
        if (event.is_pending()) return pending;
        using Event = SwarmTransport::element_type::Event;
        if (auto* incoming = std::get_if<Event::Incoming>(&event->value)) state->upgrade = std::move(incoming->upgrade);
        if (!state->upgrade) return pending;
      }
      auto done = state->upgrade->poll(cx);
      if (done.is_pending()) return pending;
      if (!done->has_value()) {
        sink.failed = true;
        return ready;
      }
      state->muxer = std::move(done->value().second);
    }
    for (;;) {
      auto inbound = state->muxer->poll_inbound(cx);
      if (inbound.is_pending()) break;
      if (!inbound->has_value()) return ready;
      state->streams.push_back(std::move(inbound->value()));
    }
    for (auto& stream : state->streams) {
      while (stream) {
        auto got = stream->poll_read(cx, state->buffer);
        if (got.is_pending()) break;
        if (!got->has_value() || **got == 0) {
          stream.reset();
          break;
        }
        sink.received += **got;
      }
    }
    if (state->muxer->poll(cx).is_ready()) return ready;
    return pending;
  });
}

// Opens `streams` streams and writes its share of the bytes on each, then closes them.
struct Source {
  SwarmTransport transport;
  std::size_t streams = 1;
  std::atomic<bool> connected{false};
  std::atomic<bool> failed{false};
  Clock::time_point started;
};

void run_source(asio::io_context& io, Source& source, const Multiaddr& address) {
  struct Outbound {
    StreamBox stream;
    std::size_t left = 0;
    bool closed = false;
  };
  struct State {
    SwarmTransport::element_type::ConnectionFuture dial;
    std::unique_ptr<StreamMuxerBox> muxer;
    std::vector<Outbound> outbound;
    Bytes chunk = Bytes(kChunk, 0x42);
  };
  auto state = std::make_shared<State>();
  state->dial = std::move(*source.transport->dial(address, {}));
  spawn_fn(io, [&source, state](Context& cx) -> Poll<void> {
    if (!state->muxer) {
      auto done = state->dial->poll(cx);
      if (done.is_pending()) return pending;
      if (!done->has_value()) {
        source.failed = true;
        return ready;
      }
      state->muxer = std::move(done->value().second);
      source.started = Clock::now();
      source.connected = true;
    }
    while (state->outbound.size() < source.streams) {
      auto opened = state->muxer->poll_outbound(cx);
      if (opened.is_pending()) break;
      if (!opened->has_value()) {
        source.failed = true;
        return ready;
      }
      state->outbound.push_back(Outbound{std::move(opened->value()), g_bytes / source.streams});
    }
    for (auto& out : state->outbound) {
      while (out.left > 0) {
        auto wrote = out.stream->poll_write(cx, ByteView(state->chunk).first(std::min(out.left, kChunk)));
        if (wrote.is_pending()) break;
        if (!wrote->has_value()) {
          source.failed = true;
          return ready;
        }
        out.left -= **wrote;
      }
      if (out.left == 0 && !out.closed) out.closed = out.stream->poll_close(cx).is_ready();
    }
    if (state->muxer->poll(cx).is_ready()) return ready;
    return pending;
  });
}

Measured pipeline_transfer(std::size_t streams) {
  asio::io_context sink_io, source_io;
  PnetKey key = bench_key();
  Sink sink;
  sink.transport = make_node(sink_io, key, Keypair::generate_ed25519());
  if (!sink.transport->listen_on(ListenerId::next(), *Multiaddr::parse("/ip4/127.0.0.1/tcp/0"))) {
    throw std::runtime_error("listen");
  }
  Multiaddr address;
  {
    struct NoWake final : WakeTarget {
      void wake() override {}
    };
    Context cx{Waker(std::make_shared<NoWake>())};
    auto event = sink.transport->poll(cx);
    using Event = SwarmTransport::element_type::Event;
    address = std::get<Event::NewAddress>(event->value).listen_addr;
  }
  Source source;
  source.transport = make_node(source_io, key, Keypair::generate_ed25519());
  source.streams = streams;
  run_sink(sink_io, sink);
  run_source(source_io, source, address);

  std::atomic<bool> finished{false};
  Clock::time_point ended;
  std::chrono::nanoseconds sink_cpu{}, source_cpu{};
  std::thread sink_thread([&] {
    auto cpu_start = thread_cpu_time();
    auto guard = asio::make_work_guard(sink_io);
    while (!finished && !sink.failed) {
      sink_io.run_one_for(std::chrono::milliseconds(100));
      if (sink.received.load() >= g_bytes) {
        ended = Clock::now();
        finished = true;
      }
    }
    sink_cpu = thread_cpu_time() - cpu_start;
  });
  std::thread source_thread([&] {
    auto cpu_start = thread_cpu_time();
    auto guard = asio::make_work_guard(source_io);
    while (!finished && !source.failed && !sink.failed) source_io.run_one_for(std::chrono::milliseconds(100));
    source_cpu = thread_cpu_time() - cpu_start;
  });
  sink_thread.join();
  source_thread.join();
  if (!finished) throw std::runtime_error("transfer failed");
  // The CPU times include the handshake, which is small beside the transfer.
  return Measured{ended - source.started, std::max(sink_cpu, source_cpu)};
}

void BM_PipelineOneStream(benchmark::State& state) {
  for (auto _ : state) report(state, pipeline_transfer(1));
}
BENCHMARK(BM_PipelineOneStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Pipeline64Streams(benchmark::State& state) {
  for (auto _ : state) report(state, pipeline_transfer(64));
}
BENCHMARK(BM_Pipeline64Streams)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- references ------------------------------------------------------------------------

Measured plain_tcp_transfer() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(local);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    throw std::runtime_error("plain listen");
  }
  Clock::time_point started, ended;
  std::chrono::nanoseconds receiver_cpu{};
  std::thread receiver([&] {
    auto cpu_start = thread_cpu_time();
    int fd = ::accept(listener, nullptr, nullptr);
    Bytes buffer(kChunk);
    std::size_t received = 0;
    while (received < g_bytes) {
      ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      received += static_cast<std::size_t>(got);
    }
    ended = Clock::now();
    receiver_cpu = thread_cpu_time() - cpu_start;
    ::close(fd);
  });
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) throw std::runtime_error("plain connect");
  Bytes chunk(kChunk, 0x42);
  started = Clock::now();
  auto sender_start = thread_cpu_time();
  for (std::size_t sent = 0; sent < g_bytes;) {
    ssize_t wrote = ::send(fd, chunk.data(), std::min(chunk.size(), g_bytes - sent), MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  auto sender_cpu = thread_cpu_time() - sender_start;
  receiver.join();
  ::close(fd);
  ::close(listener);
  return Measured{ended - started, std::max(sender_cpu, receiver_cpu)};
}

void BM_PlainTcp(benchmark::State& state) {
  for (auto _ : state) report(state, plain_tcp_transfer());
}
BENCHMARK(BM_PlainTcp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One side's cipher work: every frame sealed with ChaCha20-Poly1305, then the sealed bytes
// run through XSalsa20, on this one core.
Measured cipher_reference() {
  std::uint8_t aead_key[crypto_aead_chacha20poly1305_IETF_KEYBYTES];
  std::uint8_t stream_key[crypto_stream_xsalsa20_KEYBYTES];
  std::uint8_t stream_nonce[crypto_stream_xsalsa20_NONCEBYTES];
  randombytes_buf(aead_key, sizeof(aead_key));
  randombytes_buf(stream_key, sizeof(stream_key));
  randombytes_buf(stream_nonce, sizeof(stream_nonce));
  Bytes plaintext(kFramePlaintext, 0x42);
  Bytes sealed(kFramePlaintext + crypto_aead_chacha20poly1305_IETF_ABYTES);
  std::uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
  std::uint64_t counter = 0, stream_offset = 0;
  auto started = Clock::now();
  auto cpu_start = thread_cpu_time();
  for (std::size_t done = 0; done < g_bytes;) {
    std::size_t size = std::min(kFramePlaintext, g_bytes - done);
    std::memcpy(nonce + 4, &counter, sizeof(counter));
    ++counter;
    unsigned long long sealed_size = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size, plaintext.data(), size, nullptr, 0, nullptr,
                                              nonce, aead_key);
    // Whole 64-byte blocks keep the reference simple; the counter moves on per frame.
    crypto_stream_xsalsa20_xor_ic(sealed.data(), sealed.data(), sealed_size, stream_nonce, stream_offset / 64,
                                  stream_key);
    stream_offset += (sealed_size + 63) / 64 * 64;
    benchmark::DoNotOptimize(sealed.data());
    done += size;
  }
  return Measured{Clock::now() - started, thread_cpu_time() - cpu_start};
}

void BM_CipherReference(benchmark::State& state) {
  for (auto _ : state) report(state, cipher_reference());
}
BENCHMARK(BM_CipherReference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto wall = run.counters.find("MB/s");
      auto cpu = run.counters.find("MB/s_cpu");
      if (wall != run.counters.end() && cpu != run.counters.end()) {
        rates_[short_name(run.benchmark_name())] = {wall->second.value, cpu->second.value};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::cout << "\n" << g_bytes << " bytes per run; MB/s by the wall clock, and by the busiest thread's CPU time:\n";
    for (const auto& [name, rate] : rates_) {
      std::cout << "  " << name << ": " << rate.first << " (cpu " << rate.second << ")\n";
    }
    auto cipher = rates_.find("BM_CipherReference");
    if (cipher == rates_.end()) return;
    std::cout << "relative to the cipher reference:\n";
    for (const auto& [name, rate] : rates_) {
      if (name.rfind("BM_Pipeline", 0) != 0) continue;
      std::cout << "  " << name << ": " << rate.first / cipher->second.first << "x (cpu "
                << rate.second / cipher->second.second << "x)\n";
    }
  }

 private:
  static std::string short_name(const std::string& name) { return name.substr(0, name.find('/')); }
  std::map<std::string, std::pair<double, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  ensure_sodium();
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--bytes=", 0) == 0) {
      g_bytes = std::stoull(argument.substr(8));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
