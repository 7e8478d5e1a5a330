#include "core/crypto/sha3.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace corvetail::core {
namespace {

// Digests over memory fail only when OpenSSL itself is unusable.
void require_sponge(bool ok) {
  if (!ok) std::abort();
}

enum class Method { Sha3_256, Sha3_512, Shake128, Shake256 };

/// Fetched once each: OpenSSL's implicit per-call lookup costs more than hashing a short input.
const EVP_MD* method(Method which) {
  static const auto fetch = [](const char* name) {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
    require_sponge(fetched != nullptr);
    return fetched;
  };
  static EVP_MD* const methods[] = {fetch("SHA3-256"), fetch("SHA3-512"), fetch("SHAKE128"), fetch("SHAKE256")};
  return methods[static_cast<int>(which)];
}

/// One context per thread, so the many small hashes of a key encapsulation allocate only the
/// sponge. Resetting after each use frees the sponge with OpenSSL's clearing free, so no
/// absorbed secret stays behind.
class ThreadSponge {
 public:
  ThreadSponge() : context_(EVP_MD_CTX_new()) { require_sponge(context_ != nullptr); }
  ~ThreadSponge() { EVP_MD_CTX_free(context_); }
  ThreadSponge(const ThreadSponge&) = delete;
  ThreadSponge& operator=(const ThreadSponge&) = delete;

  void hash(Method which, std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) {
    require_sponge(EVP_DigestInit_ex2(context_, method(which), nullptr) == 1);
    for (ByteView part : parts) {
      require_sponge(part.empty() || EVP_DigestUpdate(context_, part.data(), part.size()) == 1);
    }
    if (which == Method::Shake128 || which == Method::Shake256) {
      require_sponge(EVP_DigestFinalXOF(context_, out.data(), out.size()) == 1);
    } else {
      unsigned int length = 0;
      require_sponge(EVP_DigestFinal_ex(context_, out.data(), &length) == 1 && length == out.size());
    }
    require_sponge(EVP_MD_CTX_reset(context_) == 1);
  }

 private:
  EVP_MD_CTX* context_;
};

void hash(Method which, std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) {
  thread_local ThreadSponge hasher;
  hasher.hash(which, parts, out);
}

}  // namespace

void sha3_256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) {
  hash(Method::Sha3_256, parts, out);
}

Sha3_256Digest sha3_256(std::initializer_list<ByteView> parts) {
  Sha3_256Digest out{};
  sha3_256(parts, out);
  return out;
}

void sha3_512(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 64> out) {
  hash(Method::Sha3_512, parts, out);
}

void shake128(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) { hash(Method::Shake128, parts, out); }

void shake256(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) { hash(Method::Shake256, parts, out); }

}  // namespace corvetail::core
