#include "core/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace corvetail::core {

namespace {

// Digests over memory fail only when OpenSSL itself is unusable.
void require(bool ok) {
  if (!ok) std::abort();
}

/// Fetched once: OpenSSL's implicit per-call lookup costs more than hashing a short input.
const EVP_MD* sha256_method() {
  static EVP_MD* const method = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    require(fetched != nullptr);
    return fetched;
  }();
  return method;
}

EVP_MD_CTX* as_ctx(void* ctx) { return static_cast<EVP_MD_CTX*>(ctx); }

/// One context per thread for the one-shot digests, so hashing many small items
/// allocates nothing.
class ThreadHasher {
 public:
  ThreadHasher() : context_(EVP_MD_CTX_new()) { require(context_ != nullptr); }
  ~ThreadHasher() { EVP_MD_CTX_free(context_); }
  ThreadHasher(const ThreadHasher&) = delete;
  ThreadHasher& operator=(const ThreadHasher&) = delete;

  Sha256Digest digest(ByteView head, ByteView tail) {
    Sha256Digest out{};
    unsigned int length = 0;
    require(EVP_DigestInit_ex2(context_, sha256_method(), nullptr) == 1);
    require(head.empty() || EVP_DigestUpdate(context_, head.data(), head.size()) == 1);
    require(tail.empty() || EVP_DigestUpdate(context_, tail.data(), tail.size()) == 1);
    require(EVP_DigestFinal_ex(context_, out.data(), &length) == 1 && length == out.size());
    return out;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

Sha256Digest sha256(ByteView data) { return sha256(data, {}); }

Sha256Digest sha256(ByteView head, ByteView tail) {
  thread_local ThreadHasher hasher;
  return hasher.digest(head, tail);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  require(ctx_ != nullptr && EVP_DigestInit_ex2(as_ctx(ctx_), sha256_method(), nullptr) == 1);
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256& Sha256::update(ByteView data) {
  require(data.empty() || EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size()) == 1);
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(as_ctx(ctx_), digest.data(), &length) == 1 && length == digest.size());
  return digest;
}

}  // namespace corvetail::core
