// Convergent sealing and range opening of a 64 MiB media object, each beside a reference doing
// the same work with the fastest primitives installed, in the same run:
//   - sealing: SHA-256 of the plaintext, then ChaCha20-Poly1305 of it into a freshly allocated
//     buffer, allocated as sealing allocates its own (OpenSSL for both: its AEAD runs about twice
//     as fast as libsodium's here);
//   - range opening: the ChaCha20 keystream over the same range in place (OpenSSL).
// libsodium's rates for the same primitives are printed beside them. The last lines give each
// of ours as a ratio of its reference's throughput (1.0 = as fast as the raw primitives).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "bench/summary.hpp"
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

const EVP_CIPHER* openssl_cipher(const char* name) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) std::abort();
  return cipher;
}

// The output buffer as sealing allocates it (core/crypto/media_object.cpp): huge pages asked for
// before the first touch. Without the same advice the reference would pay a page fault every
// 4 KiB that sealing does not, and the ratio would measure the allocation, not the work.
Bytes output_buffer_as_sealing_does(std::size_t size) {
  Bytes out;
  out.reserve(size);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(out.data()) + size;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  out.resize(size);
  return out;
}

// The digest, then the AEAD into a buffer allocated for this object, as sealing must do.
void BM_HashAndSealReference(benchmark::State& state) {
  static const EVP_CIPHER* const cipher = openssl_cipher("ChaCha20-Poly1305");
  const Bytes& plain = plaintext();
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    std::uint8_t digest[32];
    unsigned int digest_size = 0;
    EVP_Digest(plain.data(), plain.size(), digest, &digest_size, EVP_sha256(), nullptr);
    Bytes out = output_buffer_as_sealing_does(kObjectSize + 16);
    int written = 0;
    EVP_EncryptInit_ex2(context, cipher, digest, digest + 20, nullptr);
    EVP_EncryptUpdate(context, out.data(), &written, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, out.data() + plain.size(), &written);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  set_rate(state, kObjectSize);
}
BENCHMARK(BM_HashAndSealReference)->Unit(benchmark::kMillisecond);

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

void BM_KeystreamReference(benchmark::State& state) {
  static const EVP_CIPHER* const cipher = openssl_cipher("ChaCha20");
  Bytes range(sealed_object().sealed.begin(), sealed_object().sealed.begin() + kObjectSize - 4096);
  // OpenSSL's ChaCha20 takes the 32-bit block counter and the 96-bit nonce as one 16-byte IV.
  std::uint8_t key[32] = {1};
  std::uint8_t iv[16] = {2, 0, 0, 0, 2};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int written = 0;
    EVP_EncryptInit_ex2(context, cipher, key, iv, nullptr);
    EVP_EncryptUpdate(context, range.data(), &written, range.data(), static_cast<int>(range.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  set_rate(state, range.size());
}
BENCHMARK(BM_KeystreamReference)->Unit(benchmark::kMillisecond);

// libsodium's rates for the same primitives, for comparison.
void BM_SodiumAead(benchmark::State& state) {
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
BENCHMARK(BM_SodiumAead)->Unit(benchmark::kMillisecond);

void BM_SodiumKeystream(benchmark::State& state) {
  Bytes range(sealed_object().sealed.begin(), sealed_object().sealed.begin() + kObjectSize - 4096);
  std::uint8_t key[32] = {1};
  std::uint8_t nonce[12] = {2};
  for (auto _ : state) {
    crypto_stream_chacha20_ietf_xor_ic(range.data(), range.data(), range.size(), nonce, 2, key);
    benchmark::ClobberMemory();
  }
  set_rate(state, range.size());
}
BENCHMARK(BM_SodiumKeystream)->Unit(benchmark::kMillisecond);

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
    std::cout << "64 MiB object, MB/s and ratio to the reference in this run:\n";
    ratio("BM_Seal", "BM_HashAndSealReference", "seal 64 MiB");
    ratio("BM_RangeOpen", "BM_KeystreamReference", "open a range of 64 MiB");
    ratio("BM_SodiumAead", "BM_HashAndSealReference", "");
    ratio("BM_SodiumKeystream", "BM_KeystreamReference", "");
    ratio("BM_Sha256Sodium", "BM_Sha256OpenSsl", "");
  }

 private:
  // A row of the summary table when `measure` is given.
  void ratio(const std::string& ours, const std::string& reference, const std::string& measure) {
    const auto a = rates_.find(ours);
    const auto b = rates_.find(reference);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) return;
    std::cout << "  " << ours << ": " << a->second / 1e6 << " MB/s, " << reference << ": " << b->second / 1e6
              << " MB/s, ratio " << a->second / b->second << "\n";
    if (measure.empty()) return;
    char figures[80];
    std::snprintf(figures, sizeof figures, "%.0f vs %.0f MB/s", a->second / 1e6, b->second / 1e6);
    corvetail::bench::summary_row("media_seal", measure, reference.substr(3), a->second / b->second, figures);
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
