#include "core/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace corvetail::core {

namespace {

EVP_MD_CTX* as_ctx(void* ctx) { return static_cast<EVP_MD_CTX*>(ctx); }

}  // namespace

Sha256Digest sha256(ByteView data) { return Sha256().update(data).finish(); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A digest over memory fails only when OpenSSL itself is unusable.
  if (ctx_ == nullptr || EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256& Sha256::update(ByteView data) {
  if (!data.empty() && EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size()) != 1) std::abort();
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(as_ctx(ctx_), digest.data(), &length) != 1 || length != digest.size()) std::abort();
  return digest;
}

}  // namespace corvetail::core
