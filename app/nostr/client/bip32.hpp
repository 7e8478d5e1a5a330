#pragma once
// BIP-32 private derivation over secp256k1: from a seed to the secret key at a path. HMAC-SHA512
// comes from OpenSSL, the curve arithmetic from libsecp256k1.
//
//   auto secret = bip32_secret_at(seed, {hardened(44), hardened(1237), hardened(0), 0, 0});
#include <cstdint>
#include <span>
#include <vector>

#include "app/nostr/client/schnorr_keys.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::nostr {

inline constexpr std::uint32_t kHardened = 0x8000'0000;
constexpr std::uint32_t hardened(std::uint32_t index) { return index | kHardened; }

/// The secret key at `path` (indexes at or above 2^31 are hardened). Fails, as BIP-32 says a
/// derivation may (with a chance below 2^-127 per step), when a step gives no valid key. The
/// caller wipes the result.
Result<SecretKey> bip32_secret_at(ByteView seed, std::span<const std::uint32_t> path);

}  // namespace corvetail::app::nostr
