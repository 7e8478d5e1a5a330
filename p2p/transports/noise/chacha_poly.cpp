#include "p2p/transports/noise/chacha_poly.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace corvetail::p2p::noise {
namespace {

// One fetched cipher for the process and one context per thread: fetching or allocating per
// message would cost more than sealing a small one.
const EVP_CIPHER* cipher() {
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (fetched == nullptr) std::abort();
  return fetched;
}

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

EVP_CIPHER_CTX* context() {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> owned(EVP_CIPHER_CTX_new());
  if (!owned) std::abort();
  return owned.get();
}

int int_size(std::size_t size) {
  // Noise messages are at most 65535 bytes; anything larger is a caller's bug.
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) std::abort();
  return static_cast<int>(size);
}

}  // namespace

void chacha_poly_seal(const ChaChaPolyKey& key, const ChaChaPolyNonce& nonce, ByteView ad, ByteView plaintext,
                      std::uint8_t* out) {
  EVP_CIPHER_CTX* cx = context();
  int written = 0;
  bool ok = EVP_EncryptInit_ex2(cx, cipher(), key.data(), nonce.data(), nullptr) == 1;
  ok = ok && (ad.empty() || EVP_EncryptUpdate(cx, nullptr, &written, ad.data(), int_size(ad.size())) == 1);
  ok = ok && (plaintext.empty() ||
              EVP_EncryptUpdate(cx, out, &written, plaintext.data(), int_size(plaintext.size())) == 1);
  ok = ok && EVP_EncryptFinal_ex(cx, out + plaintext.size(), &written) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(cx, EVP_CTRL_AEAD_GET_TAG, kChaChaPolyTagLen, out + plaintext.size()) == 1;
  if (!ok) std::abort();
}

bool chacha_poly_open(const ChaChaPolyKey& key, const ChaChaPolyNonce& nonce, ByteView ad, ByteView ciphertext,
                      std::uint8_t* out) {
  if (ciphertext.size() < kChaChaPolyTagLen) return false;
  const std::size_t body = ciphertext.size() - kChaChaPolyTagLen;
  EVP_CIPHER_CTX* cx = context();
  int written = 0;
  bool ok = EVP_DecryptInit_ex2(cx, cipher(), key.data(), nonce.data(), nullptr) == 1;
  ok = ok && (ad.empty() || EVP_DecryptUpdate(cx, nullptr, &written, ad.data(), int_size(ad.size())) == 1);
  ok = ok && (body == 0 || EVP_DecryptUpdate(cx, out, &written, ciphertext.data(), int_size(body)) == 1);
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  auto* tag = const_cast<std::uint8_t*>(ciphertext.data() + body);
  ok = ok && EVP_CIPHER_CTX_ctrl(cx, EVP_CTRL_AEAD_SET_TAG, kChaChaPolyTagLen, tag) == 1;
  return ok && EVP_DecryptFinal_ex(cx, out + body, &written) == 1;
}

}  // namespace corvetail::p2p::noise
