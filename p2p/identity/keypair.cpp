/*
 * Creates, parses, serialises and uses Ed25519 key pairs held as a 32-byte seed plus the public
 * key. The factories derive the public key from the seed, and parsing also compares it with the
 * one stored in the message. Signing rebuilds libsodium's 64-byte secret key for each call, while
 * secret derivation feeds the bare seed to HKDF. Temporary arrays that held the seed are zeroed
 * before they go out of scope.
 */
#include "p2p/identity/keypair.hpp"

#include <algorithm>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include "p2p/identity/key_message.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p {
namespace {

// libsodium's secret key is the seed followed by the public key.
std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded_secret(
    const std::array<std::uint8_t, kEd25519SecretKeySize>& seed, const PublicKey& public_key) {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded;
  std::copy(seed.begin(), seed.end(), expanded.begin());
  std::copy(public_key.ed25519_bytes().begin(), public_key.ed25519_bytes().end(), expanded.begin() + 32);
  return expanded;
}

// libsodium also writes the 64-byte secret key, which starts with the seed, so that output is
// wiped and only the public half is returned.
std::array<std::uint8_t, kEd25519PublicKeySize> derive_public(const std::array<std::uint8_t, kEd25519SecretKeySize>& seed) {
  ensure_sodium();
  std::array<std::uint8_t, kEd25519PublicKeySize> public_bytes;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded;
  crypto_sign_seed_keypair(public_bytes.data(), expanded.data(), seed.data());
  sodium_memzero(expanded.data(), expanded.size());
  return public_bytes;
}

// The reason goes into `source`, which to_string() leaves out; callers that want the detail must
// read the field.
DecodingError keypair_error(std::string reason) {
  return DecodingError{"failed to parse Ed25519 keypair", std::move(reason)};
}

}  // namespace

Keypair Keypair::generate_ed25519() {
  ensure_sodium();
  std::array<std::uint8_t, kEd25519SecretKeySize> secret;
  randombytes_buf(secret.data(), secret.size());
  // This call zeroes `secret` through the span, so no separate wipe is needed here.
  return ed25519_from_bytes(secret);
}

Keypair Keypair::ed25519_from_bytes(std::span<std::uint8_t, kEd25519SecretKeySize> secret) {
  std::array<std::uint8_t, kEd25519SecretKeySize> seed;
  std::copy(secret.begin(), secret.end(), seed.begin());
  sodium_memzero(secret.data(), secret.size());
  Keypair pair(seed, PublicKey(derive_public(seed)));
  sodium_memzero(seed.data(), seed.size());
  return pair;
}

tl::expected<Keypair, DecodingError> Keypair::from_protobuf_encoding(ByteView bytes) {
  auto message = read_key_message(bytes);
  if (!message) {
    return tl::unexpected(DecodingError{"failed to decode private key bytes from protobuf", message.error()});
  }
  // The lambda gathers all the refusals, so whichever return is taken, the decoded key data is
  // still wiped below.
  auto result = [&]() -> tl::expected<Keypair, DecodingError> {
    if (message->key_type != kKeyTypeEd25519) return tl::unexpected(key_type_not_enabled(message->key_type));
    Bytes& data = message->data;
    if (data.size() != 64) return tl::unexpected(keypair_error("invalid key length"));
    // Bytes 0 to 31 are the seed and 32 to 63 the claimed public key. The length check above must
    // come first, since subspan(32) and the seed copy rely on it.
    auto claimed = ed25519_public_key_from_bytes(ByteView(data).subspan(32));
    if (!claimed) return tl::unexpected(keypair_error("public key is not a curve point"));
    std::array<std::uint8_t, kEd25519SecretKeySize> seed;
    std::copy(data.begin(), data.begin() + 32, seed.begin());
    auto derived = derive_public(seed);
    // Starting from the mismatch error leaves a single exit, so the seed is wiped whether or not
    // the keys agree.
    tl::expected<Keypair, DecodingError> pair = tl::unexpected(keypair_error("mismatched key pair"));
    if (derived == claimed->ed25519_bytes()) pair = Keypair(seed, *claimed);
    sodium_memzero(seed.data(), seed.size());
    return pair;
  }();
  wipe_allocation(message->data);
  return result;
}

// Declaring the copy operations and the destructor suppresses the implicit moves. A std::move of a
// Keypair therefore copies, and the source keeps its secret until its own destructor runs.
Keypair::Keypair(const Keypair& other) = default;
Keypair& Keypair::operator=(const Keypair& other) = default;

Keypair::~Keypair() { sodium_memzero(secret_.data(), secret_.size()); }

tl::expected<Bytes, DecodingError> Keypair::to_protobuf_encoding() const {
  auto data = ed25519_to_bytes();
  Bytes encoded = write_key_message(kKeyTypeEd25519, data);
  sodium_memzero(data.data(), data.size());
  return encoded;
}

std::array<std::uint8_t, 64> Keypair::ed25519_to_bytes() const {
  std::array<std::uint8_t, 64> bytes;
  std::copy(secret_.begin(), secret_.end(), bytes.begin());
  std::copy(public_.ed25519_bytes().begin(), public_.ed25519_bytes().end(), bytes.begin() + 32);
  return bytes;
}

tl::expected<Bytes, SigningError> Keypair::sign(ByteView message) const {
  ensure_sodium();
  auto expanded = expanded_secret(secret_, public_);
  Bytes signature(crypto_sign_BYTES);
  // The length output may be null because a detached Ed25519 signature always has
  // crypto_sign_BYTES bytes, the size allocated above.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), expanded.data());
  sodium_memzero(expanded.data(), expanded.size());
  return signature;
}

std::optional<std::array<std::uint8_t, 32>> Keypair::derive_secret(ByteView label) const {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return std::nullopt;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the KDF, so this one can be released at once, also when
  // creating the context failed.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return std::nullopt;
  char digest[] = "SHA256";
  // The parameters only point at `digest`, `secret_` and `label`, which must outlive the derive
  // call. A size of 0 makes OpenSSL measure the digest name itself, and the const_casts only
  // satisfy a signature that takes non-const pointers.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret_.data()), secret_.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(label.data()), label.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 32> output;
  const int derived = EVP_KDF_derive(ctx, output.data(), output.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (derived != 1) return std::nullopt;  // e.g. a label past OpenSSL's info limit
  return output;
}

}  // namespace corvetail::p2p
