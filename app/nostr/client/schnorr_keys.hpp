#pragma once
// Nostr's keys and signatures: secp256k1 key pairs whose public half is the 32-byte x-only key
// of BIP-340, Schnorr signatures over 32-byte digests, all through libsecp256k1 (extrakeys and
// schnorrsig). One process-wide context, randomised once when first used and never changed
// afterwards, so every call may run on any thread at the same time.
//
//   auto keys = NostrKeys::from_secret(secret);          // fails for zero or >= the group order
//   auto sig = keys->sign(digest);
//   bool good = verify_schnorr(keys->public_key(), sig, digest);
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "p2p/util/result.hpp"

namespace corvetail::app::nostr {

using SecretKey = std::array<std::uint8_t, 32>;
using XOnlyKey = std::array<std::uint8_t, 32>;
using Digest32 = std::array<std::uint8_t, 32>;
using SchnorrSignature = std::array<std::uint8_t, 64>;

/// True when the 32 bytes, read big-endian, are neither zero nor at or above the group order.
bool is_valid_secret(std::span<const std::uint8_t, 32> secret);

/// A signing key pair. The secret is wiped when the value is destroyed; copies wipe their own.
class NostrKeys {
 public:
  static Result<NostrKeys> from_secret(std::span<const std::uint8_t, 32> secret);
  NostrKeys(const NostrKeys& other) = default;
  NostrKeys& operator=(const NostrKeys& other) = default;
  ~NostrKeys();

  const XOnlyKey& public_key() const { return public_key_; }
  /// The 64 lower-case hexadecimal characters of the public key.
  std::string public_key_hex() const;
  /// BIP-340 with fresh auxiliary randomness.
  SchnorrSignature sign(const Digest32& digest) const;

 private:
  NostrKeys() = default;
  std::array<std::uint8_t, 96> keypair_{};  // libsecp256k1's opaque key pair
  XOnlyKey public_key_{};
};

/// False also when the public key is not a point of the curve.
bool verify_schnorr(const XOnlyKey& public_key, const SchnorrSignature& signature, const Digest32& digest);

}  // namespace corvetail::app::nostr

struct secp256k1_context_struct;
namespace corvetail::app::nostr {
/// The shared context, for the other secp256k1 work of this folder (BIP-32).
const secp256k1_context_struct* secp_context();
}  // namespace corvetail::app::nostr
