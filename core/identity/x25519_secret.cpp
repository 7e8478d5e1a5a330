/*
 * Derives the X25519 secret by hashing the Ed25519 secret and keeping half of the digest, wiping
 * the intermediate buffers.
 */
#include "core/identity/x25519_secret.hpp"

#include <sodium.h>

#include <algorithm>

namespace corvetail::core {

std::array<std::uint8_t, 32> identity_x25519_secret(const p2p::Keypair& identity) {
  auto secret_and_public = identity.ed25519_to_bytes();
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  // The size limits the hash to the secret half, which comes first; the public key behind it must
  // stay out of the digest.
  crypto_hash_sha512(digest.data(), secret_and_public.data(), p2p::kEd25519SecretKeySize);
  sodium_memzero(secret_and_public.data(), secret_and_public.size());
  std::array<std::uint8_t, 32> secret{};
  std::copy_n(digest.begin(), secret.size(), secret.begin());
  sodium_memzero(digest.data(), digest.size());
  return secret;
}

}  // namespace corvetail::core
