// Convergent sealing and range opening of a 64 MiB media object, beside libsodium's raw
// ChaCha20-Poly1305 and raw ChaCha20 keystream over the same buffer. The last lines give each
// of ours as a multiple of its raw reference's throughput (1.0 = as fast as the raw cipher).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <iostream>
#include <map>
#include <string>

#include "core/crypto/media_object.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/util/sodium.hpp"

namespace {

using corvetail::Bytes;
namespace core = corvetail::core;

constexpr std::size_t kObjectSize = 64u << 20;
constexpr std::uint64_t kRangeOffset = 100;  // not block-aligned: exercises the partial first block

const Bytes& plaintext() {
  static const Bytes data = [] {
    corvetail::ensure_sodium();
    Bytes out(kObjectSize);
    randombytes_buf(out.data(), out.size());
    return out;
  }();
  return data;
}

const core::SealedMedia& sealed_object() {
  static const core::SealedMedia sealed = core::encrypt_convergent(plaintext());
  return sealed;
}

void set_rate(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Seal(benchmark::State& state) {
  const Bytes& plain = plaintext();
  for (auto _ : state) benchmark::DoNotOptimize(core::encrypt_convergent(plain));
  set_rate(state, kObjectSize);
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);

void BM_RawAead(benchmark::State& state) {
  const Bytes& plain = plaintext();
  Bytes out(kObjectSize + 16);
  std::uint8_t key[32] = {1};
  std::uint8_t nonce[12] = {2};
  unsigned long long length = 0;
  for (auto _ : state) {
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &length, plain.data(), plain.size(), nullptr, 0, nullptr,
                                              nonce, key);
    benchmark::ClobberMemory();
  }
  set_rate(state, kObjectSize);
}
BENCHMARK(BM_RawAead)->Unit(benchmark::kMillisecond);

void BM_RangeOpen(benchmark::State& state) {
  const core::SealedMedia& sealed = sealed_object();
  Bytes range(sealed.sealed.begin() + kRangeOffset, sealed.sealed.begin() + kRangeOffset + kObjectSize - 4096);
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::decrypt_media_range(range, sealed.key_hex, kRangeOffset));
    benchmark::ClobberMemory();
  }
  set_rate(state, range.size());
}
BENCHMARK(BM_RangeOpen)->Unit(benchmark::kMillisecond);

void BM_RawKeystream(benchmark::State& state) {
  Bytes range(sealed_object().sealed.begin(), sealed_object().sealed.begin() + kObjectSize - 4096);
  std::uint8_t key[32] = {1};
  std::uint8_t nonce[12] = {2};
  for (auto _ : state) {
    crypto_stream_chacha20_ietf_xor_ic(range.data(), range.data(), range.size(), nonce, 2, key);
    benchmark::ClobberMemory();
  }
  set_rate(state, range.size());
}
BENCHMARK(BM_RawKeystream)->Unit(benchmark::kMillisecond);

// The plaintext digest is half of sealing; these two show why it is taken from OpenSSL.
void BM_Sha256OpenSsl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::sha256(plaintext()));
  set_rate(state, kObjectSize);
}
BENCHMARK(BM_Sha256OpenSsl)->Unit(benchmark::kMillisecond);

void BM_Sha256Sodium(benchmark::State& state) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(digest, plaintext().data(), plaintext().size());
    benchmark::DoNotOptimize(digest);
  }
  set_rate(state, kObjectSize);
}
BENCHMARK(BM_Sha256Sodium)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::cout << "64 MiB object, MB/s and ratio to the raw cipher in this run:\n";
    ratio("BM_Seal", "BM_RawAead");
    ratio("BM_RangeOpen", "BM_RawKeystream");
    ratio("BM_Sha256Sodium", "BM_Sha256OpenSsl");
  }

 private:
  void ratio(const std::string& ours, const std::string& raw) {
    const auto a = rates_.find(ours);
    const auto b = rates_.find(raw);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
    std::cout << "  " << ours << ": " << a->second / 1e6 << " MB/s, " << raw << ": " << b->second / 1e6
              << " MB/s, ratio " << a->second / b->second << "\n";
  }

  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
