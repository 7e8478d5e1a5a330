// Throughput of the TCP connection pipeline (TCP, private network, Noise, yamux) between two
// endpoints on loopback, each on its own thread, beside references measured in the same run:
//   - the one-core bound of its ciphers: what one side must do for every byte, sealing each
//     frame with ChaCha20-Poly1305 and running the sealed bytes through XSalsa20, each with the
//     fastest implementation installed (OpenSSL's EVP for the AEAD, libsodium's XSalsa20, the
//     only one installed; their rates alone are printed too);
//   - a TLS 1.3 stream with ChaCha20-Poly1305 over loopback (OpenSSL, in this process), the
//     nearest standard secure stream;
//   - plain TCP over loopback, the ceiling of the socket path.
// With --quic it measures one stream over QUIC (its own TLS 1.3: AES-128-GCM first on a CPU with
// AES instructions, ChaCha20-Poly1305 first elsewhere) instead, beside the TCP pipeline's one
// stream and the one-core rates of ChaCha20-Poly1305 and AES-128-GCM, all in the same run; the
// AEAD the QUIC stream actually runs is named in its own line.
//
//   bench_transport [--bytes=N] [--quic] [benchmark flags]
// --bytes sets how much each run carries (default 1 GiB, about 5 s per pipeline run).
// The last lines give MB/s of each, by the wall clock and by the busiest thread's CPU time,
// the voluntary sleeps of both threads per GiB (a side that waits for the other sleeps), the
// time its threads were ready but waited for a core (other programs' load), and the ratios to
// the references by the wall clock beside those by CPU time.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/loopback_listener.hpp"
#include "bench/summary.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "p2p/transports/quic/crypto_config.hpp"
#include "p2p/transports/quic/transport.hpp"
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

// Voluntary context switches of the calling thread: each is a wait for the other side.
long thread_sleeps() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Time the calling thread was ready to run but waited for a core (the scheduler's run delay).
std::chrono::nanoseconds thread_core_wait() {
  unsigned long long running = 0, waiting = 0;
  if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
    if (std::fscanf(file, "%llu %llu", &running, &waiting) != 2) waiting = 0;
    std::fclose(file);
  }
  return std::chrono::nanoseconds(waiting);
}

struct Measured {
  Clock::duration wall;
  std::chrono::nanoseconds busiest_cpu;
  long sleeps = 0;                     // voluntary context switches of the measured threads
  std::chrono::nanoseconds waited{};  // their time ready to run, waiting for a core
};

double megabytes_per_second(std::size_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

void report(benchmark::State& state, Measured measured) {
  state.SetIterationTime(std::chrono::duration<double>(measured.wall).count());
  state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes));
  state.counters["MB/s"] = megabytes_per_second(g_bytes, measured.wall);
  state.counters["MB/s_cpu"] = megabytes_per_second(g_bytes, measured.busiest_cpu);
  state.counters["sleeps/GiB"] = static_cast<double>(measured.sleeps) * (1 << 30) / static_cast<double>(g_bytes);
  state.counters["core_wait_ms"] = std::chrono::duration<double, std::milli>(measured.waited).count();
}

// --- the full pipeline -------------------------------------------------------------------

PnetKey bench_key() {
  PnetKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  return key;
}

SwarmTransport make_node(asio::io_context& io, const PnetKey& key, const Keypair& keypair, bool quic) {
  if (quic) {
    auto config = quic::Config::create(keypair);
    if (!config) throw std::runtime_error("quic config");
    TransportBox<quic::QuicOutput, quic::QuicError> transport =
        std::make_unique<quic::QuicTransport>(io, *config, asio_timer_source(io));
    return box_muxer_output(std::move(transport));
  }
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

Measured pipeline_transfer(std::size_t streams, bool quic = false) {
  asio::io_context sink_io, source_io;
  PnetKey key = bench_key();
  Sink sink;
  sink.transport = make_node(sink_io, key, Keypair::generate_ed25519(), quic);
  const char* listen = quic ? "/ip4/127.0.0.1/udp/0/quic-v1" : "/ip4/127.0.0.1/tcp/0";
  if (!sink.transport->listen_on(ListenerId::next(), *Multiaddr::parse(listen))) {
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
  source.transport = make_node(source_io, key, Keypair::generate_ed25519(), quic);
  source.streams = streams;
  run_sink(sink_io, sink);
  run_source(source_io, source, address);

  std::atomic<bool> finished{false};
  Clock::time_point ended;
  std::chrono::nanoseconds sink_cpu{}, source_cpu{};
  std::atomic<long> sleeps{0};
  std::chrono::nanoseconds sink_waited{}, source_waited{};
  std::thread sink_thread([&] {
    auto cpu_start = thread_cpu_time();
    const long sleeps_start = thread_sleeps();
    const auto waited_start = thread_core_wait();
    auto guard = asio::make_work_guard(sink_io);
    while (!finished && !sink.failed) {
      sink_io.run_one_for(std::chrono::milliseconds(100));
      if (sink.received.load() >= g_bytes) {
        ended = Clock::now();
        finished = true;
      }
    }
    sink_cpu = thread_cpu_time() - cpu_start;
    sleeps += thread_sleeps() - sleeps_start;
    sink_waited = thread_core_wait() - waited_start;
  });
  std::thread source_thread([&] {
    auto cpu_start = thread_cpu_time();
    const long sleeps_start = thread_sleeps();
    const auto waited_start = thread_core_wait();
    auto guard = asio::make_work_guard(source_io);
    while (!finished && !source.failed && !sink.failed) source_io.run_one_for(std::chrono::milliseconds(100));
    source_cpu = thread_cpu_time() - cpu_start;
    sleeps += thread_sleeps() - sleeps_start;
    source_waited = thread_core_wait() - waited_start;
  });
  sink_thread.join();
  source_thread.join();
  if (!finished) throw std::runtime_error("transfer failed");
  // The CPU times include the handshake, which is small beside the transfer.
  return Measured{ended - source.started, std::max(sink_cpu, source_cpu), sleeps.load(), sink_waited + source_waited};
}

void BM_PipelineOneStream(benchmark::State& state) {
  for (auto _ : state) report(state, pipeline_transfer(1));
}
BENCHMARK(BM_PipelineOneStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QuicOneStream(benchmark::State& state) {
  for (auto _ : state) report(state, pipeline_transfer(1, true));
}
BENCHMARK(BM_QuicOneStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Pipeline64Streams(benchmark::State& state) {
  for (auto _ : state) report(state, pipeline_transfer(64));
}
BENCHMARK(BM_Pipeline64Streams)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- references ------------------------------------------------------------------------

// One end of a byte stream over a loopback socket: plain TCP or TLS. Closes the socket.
class Endpoint {
 public:
  explicit Endpoint(int fd) : fd_(fd) {}
  virtual ~Endpoint() { ::close(fd_); }
  virtual long read(std::uint8_t* buffer, std::size_t size) = 0;
  virtual long write(const std::uint8_t* bytes, std::size_t size) = 0;

 protected:
  int fd_;
};

class PlainEndpoint final : public Endpoint {
 public:
  using Endpoint::Endpoint;
  long read(std::uint8_t* buffer, std::size_t size) override { return ::recv(fd_, buffer, size, 0); }
  long write(const std::uint8_t* bytes, std::size_t size) override { return ::send(fd_, bytes, size, MSG_NOSIGNAL); }
};

// Carries g_bytes from this thread to a receiving thread over a loopback connection, each end
// made by `make(fd, accepting)`; the clocks start once both ends are set up (handshakes done).
template <class Make>
Measured loopback_transfer(Make make) {
  bench::LoopbackListener listener;
  Clock::time_point started, ended;
  std::chrono::nanoseconds receiver_cpu{};
  long receiver_sleeps = 0;
  std::chrono::nanoseconds receiver_waited{};
  std::atomic<bool> receiver_ready{false};
  std::thread receiver([&] {
    std::unique_ptr<Endpoint> end = make(listener.accept(), true);
    receiver_ready = true;
    auto cpu_start = thread_cpu_time();
    const long sleeps_start = thread_sleeps();
    const auto waited_start = thread_core_wait();
    Bytes buffer(kChunk);
    for (std::size_t received = 0; received < g_bytes;) {
      const long got = end->read(buffer.data(), buffer.size());
      if (got <= 0) break;
      received += static_cast<std::size_t>(got);
    }
    ended = Clock::now();
    receiver_cpu = thread_cpu_time() - cpu_start;
    receiver_sleeps = thread_sleeps() - sleeps_start;
    receiver_waited = thread_core_wait() - waited_start;
  });
  std::unique_ptr<Endpoint> end = make(listener.connect(), false);
  while (!receiver_ready) std::this_thread::yield();
  Bytes chunk(kChunk, 0x42);
  started = Clock::now();
  auto sender_start = thread_cpu_time();
  const long sender_sleeps_start = thread_sleeps();
  const auto sender_waited_start = thread_core_wait();
  for (std::size_t sent = 0; sent < g_bytes;) {
    const long wrote = end->write(chunk.data(), std::min(chunk.size(), g_bytes - sent));
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  auto sender_cpu = thread_cpu_time() - sender_start;
  const long sender_sleeps = thread_sleeps() - sender_sleeps_start;
  const auto sender_waited = thread_core_wait() - sender_waited_start;
  receiver.join();
  return Measured{ended - started, std::max(sender_cpu, receiver_cpu), sender_sleeps + receiver_sleeps,
                  sender_waited + receiver_waited};
}

Measured plain_tcp_transfer() {
  return loopback_transfer([](int fd, bool) -> std::unique_ptr<Endpoint> { return std::make_unique<PlainEndpoint>(fd); });
}

void BM_PlainTcp(benchmark::State& state) {
  for (auto _ : state) report(state, plain_tcp_transfer());
}
BENCHMARK(BM_PlainTcp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- the ciphers alone, on this one core, over the same bytes in the same frame sizes -----

struct CipherKeys {
  std::uint8_t aead_key[32];
  std::uint8_t stream_key[crypto_stream_xsalsa20_KEYBYTES];
  std::uint8_t stream_nonce[crypto_stream_xsalsa20_NONCEBYTES];
  CipherKeys() {
    randombytes_buf(aead_key, sizeof(aead_key));
    randombytes_buf(stream_key, sizeof(stream_key));
    randombytes_buf(stream_nonce, sizeof(stream_nonce));
  }
};

using AeadSeal = void (*)(const CipherKeys&, std::uint64_t counter, ByteView plaintext, std::uint8_t* sealed);

std::array<std::uint8_t, 12> frame_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, 12> nonce{};
  std::memcpy(nonce.data() + 4, &counter, sizeof(counter));
  return nonce;
}

// One frame sealed by OpenSSL's EVP with the AEAD `name`, as TLS and QUIC seal theirs.
void seal_evp(const char* name, const CipherKeys& keys, std::uint64_t counter, ByteView plaintext,
              std::uint8_t* sealed) {
  static std::map<std::string, EVP_CIPHER*> ciphers;
  static EVP_CIPHER_CTX* const context = EVP_CIPHER_CTX_new();
  EVP_CIPHER*& cipher = ciphers[name];
  if (cipher == nullptr) cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  const auto nonce = frame_nonce(counter);
  int written = 0;
  EVP_EncryptInit_ex2(context, cipher, keys.aead_key, nonce.data(), nullptr);
  EVP_EncryptUpdate(context, sealed, &written, plaintext.data(), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(context, sealed + plaintext.size(), &written);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, sealed + plaintext.size());
}

void seal_openssl(const CipherKeys& keys, std::uint64_t counter, ByteView plaintext, std::uint8_t* sealed) {
  seal_evp("ChaCha20-Poly1305", keys, counter, plaintext, sealed);
}

void seal_aes_gcm(const CipherKeys& keys, std::uint64_t counter, ByteView plaintext, std::uint8_t* sealed) {
  seal_evp("AES-128-GCM", keys, counter, plaintext, sealed);
}

void seal_sodium(const CipherKeys& keys, std::uint64_t counter, ByteView plaintext, std::uint8_t* sealed) {
  const auto nonce = frame_nonce(counter);
  unsigned long long sealed_size = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed, &sealed_size, plaintext.data(), plaintext.size(), nullptr, 0,
                                            nullptr, nonce.data(), keys.aead_key);
}

// Every frame sealed with `seal` (when given), then the sealed bytes run through XSalsa20 (when
// asked), as one side of the pipeline does for each frame.
Measured cipher_run(AeadSeal seal, bool xsalsa20) {
  CipherKeys keys;
  Bytes plaintext(kFramePlaintext, 0x42);
  Bytes sealed(kFramePlaintext + 16, 0x42);
  std::uint64_t counter = 0, stream_offset = 0;
  auto started = Clock::now();
  auto cpu_start = thread_cpu_time();
  const auto waited_start = thread_core_wait();
  for (std::size_t done = 0; done < g_bytes;) {
    const std::size_t size = std::min(kFramePlaintext, g_bytes - done);
    if (seal != nullptr) seal(keys, counter++, ByteView(plaintext).first(size), sealed.data());
    if (xsalsa20) {
      // Whole 64-byte blocks keep the reference simple; the counter moves on per frame.
      crypto_stream_xsalsa20_xor_ic(sealed.data(), sealed.data(), size + 16, keys.stream_nonce, stream_offset / 64,
                                    keys.stream_key);
      stream_offset += (size + 16 + 63) / 64 * 64;
    }
    benchmark::DoNotOptimize(sealed.data());
    done += size;
  }
  return Measured{Clock::now() - started, thread_cpu_time() - cpu_start, 0, thread_core_wait() - waited_start};
}

void BM_CipherBound(benchmark::State& state) {
  for (auto _ : state) report(state, cipher_run(seal_openssl, true));
}
BENCHMARK(BM_CipherBound)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AeadOpenSsl(benchmark::State& state) {
  for (auto _ : state) report(state, cipher_run(seal_openssl, false));
}
BENCHMARK(BM_AeadOpenSsl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AeadAesGcm(benchmark::State& state) {
  for (auto _ : state) report(state, cipher_run(seal_aes_gcm, false));
}
BENCHMARK(BM_AeadAesGcm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AeadSodium(benchmark::State& state) {
  for (auto _ : state) report(state, cipher_run(seal_sodium, false));
}
BENCHMARK(BM_AeadSodium)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_XSalsa20Sodium(benchmark::State& state) {
  for (auto _ : state) report(state, cipher_run(nullptr, true));
}
BENCHMARK(BM_XSalsa20Sodium)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- TLS 1.3 over loopback -----------------------------------------------------------------

struct SslDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
};
template <class T>
using SslPtr = std::unique_ptr<T, SslDeleter>;

// A server context with a fresh self-signed Ed25519 certificate; the client does not check it,
// as the pipeline's cost of checking the peer is in its handshake, outside the measurement.
SslPtr<SSL_CTX> tls_context(bool server) {
  SslPtr<SSL_CTX> context(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(context.get(), "TLS_CHACHA20_POLY1305_SHA256");
  if (!server) return context;
  SslPtr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  SslPtr<X509> certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
  if (X509_sign(certificate.get(), key.get(), nullptr) == 0 ||
      SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
    throw std::runtime_error("tls certificate");
  }
  return context;
}

class TlsEndpoint final : public Endpoint {
 public:
  TlsEndpoint(int fd, SSL_CTX* context, bool accepting) : Endpoint(fd), ssl_(SSL_new(context)) {
    SSL_set_fd(ssl_.get(), fd);
    if ((accepting ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get())) != 1) throw std::runtime_error("tls handshake");
  }
  long read(std::uint8_t* buffer, std::size_t size) override {
    return SSL_read(ssl_.get(), buffer, static_cast<int>(size));
  }
  long write(const std::uint8_t* bytes, std::size_t size) override {
    return SSL_write(ssl_.get(), bytes, static_cast<int>(size));
  }

 private:
  SslPtr<SSL> ssl_;
};

Measured tls_transfer() {
  auto server_context = tls_context(true);
  auto client_context = tls_context(false);
  return loopback_transfer([&](int fd, bool accepting) -> std::unique_ptr<Endpoint> {
    return std::make_unique<TlsEndpoint>(fd, (accepting ? server_context : client_context).get(), accepting);
  });
}

void BM_Tls13Stream(benchmark::State& state) {
  for (auto _ : state) report(state, tls_transfer());
}
BENCHMARK(BM_Tls13Stream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto wall = run.counters.find("MB/s");
      auto cpu = run.counters.find("MB/s_cpu");
      auto sleeps = run.counters.find("sleeps/GiB");
      auto waited = run.counters.find("core_wait_ms");
      if (wall != run.counters.end() && cpu != run.counters.end()) {
        rates_[short_name(run.benchmark_name())] =
            Rates{wall->second.value, cpu->second.value, sleeps == run.counters.end() ? 0 : sleeps->second.value,
                  waited == run.counters.end() ? 0 : waited->second.value};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::cout << "\n" << g_bytes
              << " bytes per run; MB/s by the wall clock, by the busiest thread's CPU time, the voluntary sleeps"
                 " of its threads per GiB, and their time waiting for a core:\n";
    for (const auto& [name, rate] : rates_) {
      std::cout << "  " << name << ": " << rate.wall << " (cpu " << rate.cpu << "; " << rate.sleeps
                << " sleeps/GiB; " << rate.core_wait_ms << " ms waiting for a core)\n";
    }
    print_ceiling();
    print_quic();
    for (const char* reference : {"BM_CipherBound", "BM_Tls13Stream", "BM_PlainTcp"}) {
      auto found = rates_.find(reference);
      if (found == rates_.end()) continue;
      std::cout << "relative to " << reference << ", by the wall clock (by CPU time):\n";
      for (const auto& [name, rate] : rates_) {
        if (name.rfind("BM_Pipeline", 0) != 0) continue;
        std::cout << "  " << name << ": " << rate.wall / found->second.wall << "x (cpu "
                  << rate.cpu / found->second.cpu << "x)\n";
        summary(name, std::string(reference).substr(3), rate, found->second);
      }
    }
  }

 private:
  struct Rates {
    double wall;    // MB/s by the wall clock
    double cpu;     // MB/s by the busiest thread's CPU time
    double sleeps;        // voluntary context switches per GiB
    double core_wait_ms;  // the threads' time ready to run, waiting for a core
  };
  // On loopback the sending thread also runs the socket path (the kernel hands the bytes to the
  // receiver on the sender's core), so one side's CPU time per byte is at least the ciphers'
  // plus plain TCP's: the ceiling no pipeline over this socket can pass.
  void print_ceiling() const {
    auto cipher = rates_.find("BM_CipherBound");
    auto tcp = rates_.find("BM_PlainTcp");
    if (cipher == rates_.end() || tcp == rates_.end()) return;
    const double ceiling = 1 / (1 / cipher->second.cpu + 1 / tcp->second.cpu);
    std::cout << "ciphers plus the plain socket path on one core allow " << ceiling << " MB/s by CPU time ("
              << ceiling / cipher->second.cpu << "x the cipher bound)\n";
    for (const auto& [name, rate] : rates_) {
      if (name.rfind("BM_Pipeline", 0) == 0) std::cout << "  " << name << ": " << rate.cpu / ceiling << "x of that\n";
    }
  }
  // QUIC seals each packet of about 1.2 kB with the suite both sides prefer: AES-128-GCM on a
  // CPU with AES instructions, ChaCha20-Poly1305 elsewhere; that AEAD's rate on one core is
  // the stream's own cipher bound, the other one is printed beside it.
  void print_quic() const {
    auto quic = rates_.find("BM_QuicOneStream");
    if (quic == rates_.end()) return;
    const bool aes = quic::cipher_preference_of_this_cpu() == quic::CipherPreference::Aes128GcmFirst;
    const std::string runs = aes ? "BM_AeadAesGcm" : "BM_AeadOpenSsl";
    std::cout << "QUIC runs " << (aes ? "AES-128-GCM" : "ChaCha20-Poly1305") << " here\n";
    for (const char* reference : {"BM_PipelineOneStream", "BM_AeadOpenSsl", "BM_AeadAesGcm"}) {
      auto found = rates_.find(reference);
      if (found == rates_.end()) continue;
      const bool own = reference == runs;
      std::cout << "QUIC one stream relative to " << reference << (own ? " (the AEAD it runs)" : "") << ": "
                << quic->second.wall / found->second.wall << "x by the wall clock (cpu "
                << quic->second.cpu / found->second.cpu << "x)\n";
      if (own || reference == std::string("BM_PipelineOneStream")) {
        summary("BM_QuicOneStream", std::string(reference).substr(3) + (own ? " (its AEAD)" : ""), quic->second,
                found->second);
      }
    }
  }
  // The ratio column is by the wall clock; the figures give the CPU-time ratio beside it.
  static void summary(const std::string& name, const std::string& reference, Rates ours, Rates theirs) {
    if (reference == "PlainTcp") return;
    char figures[200];
    std::snprintf(figures, sizeof figures, "by CPU time %.2fx; %.0f vs %.0f MB/s by the wall clock, %.0f vs %.0f by CPU",
                  ours.cpu / theirs.cpu, ours.wall, theirs.wall, ours.cpu, theirs.cpu);
    bench::summary_row("transport", name.substr(3), reference, ours.wall / theirs.wall, figures);
  }
  static std::string short_name(const std::string& name) { return name.substr(0, name.find('/')); }
  std::map<std::string, Rates> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  ensure_sodium();
  int kept = 1;
  static char quic_filter[] = "--benchmark_filter=BM_PipelineOneStream|BM_QuicOneStream|BM_AeadOpenSsl|BM_AeadAesGcm";
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--bytes=", 0) == 0) {
      g_bytes = std::stoull(argument.substr(8));
    } else if (argument == "--quic") {
      argv[kept++] = quic_filter;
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
