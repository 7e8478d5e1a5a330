#pragma once
// ML-KEM-768 (FIPS 203): key generation, encapsulation and decapsulation from given seeds, the
// "internal" algorithms 16 to 18. Randomness is the caller's, so the same functions serve the
// seeded X-Wing keys and the known-answer tests.
//
// Keys are held parsed: the encapsulation key keeps its decoded vector t̂, the matrix Â
// expanded from ρ and its hash H(ek), so repeated encapsulations and decapsulations under one
// key skip that work. Decapsulation rejects implicitly (a wrong ciphertext yields the
// pseudorandom key J(z ‖ c)), comparing the ciphertexts and choosing the key in constant time.
// Secret parts are wiped when a key is destroyed.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/crypto/ml_kem_ring.hpp"
#include "core/crypto/secret_bytes.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core::mlkem768 {

inline constexpr int kK = 3;
inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kSeedSize = 32;

using PolyVec = std::array<mlkem::Poly, kK>;
using SharedSecret = SecretBytes<kSharedSecretSize>;
using Ciphertext = std::array<std::uint8_t, kCiphertextSize>;

class EncapsulationKey {
 public:
  /// The encapsulation key check of FIPS 203 section 7.2: exactly 1,184 bytes whose twelve-bit
  /// values are all below q. Anything else gives none.
  static std::optional<EncapsulationKey> parse(ByteView bytes);

  ByteView bytes() const { return bytes_; }

 private:
  friend class DecapsulationKey;
  friend struct Internals;
  EncapsulationKey() = default;

  std::array<std::uint8_t, kEncapsulationKeySize> bytes_{};
  PolyVec t_hat_{};
  std::array<PolyVec, kK> a_hat_{};  // row i, column j
  std::array<std::uint8_t, 32> hash_{};
};

class DecapsulationKey {
 public:
  DecapsulationKey(const DecapsulationKey&) = default;
  DecapsulationKey& operator=(const DecapsulationKey&) = default;
  ~DecapsulationKey();

  const EncapsulationKey& encapsulation_key() const { return ek_; }
  /// The 2,400-byte standard encoding dk_PKE ‖ ek ‖ H(ek) ‖ z (for tests against published
  /// vectors; nothing stores it).
  SecretBytes<kDecapsulationKeySize> encode() const;

 private:
  friend struct Internals;
  DecapsulationKey() = default;

  EncapsulationKey ek_;
  PolyVec s_hat_{};
  SecretBytes<32> z_;
};

struct Encapsulation {
  Ciphertext ciphertext{};
  SharedSecret shared_secret;
};

/// ML-KEM.KeyGen_internal(d, z).
DecapsulationKey generate_key_pair(std::span<const std::uint8_t, kSeedSize> d, std::span<const std::uint8_t, kSeedSize> z);
/// ML-KEM.Encaps_internal(ek, m).
Encapsulation encapsulate(const EncapsulationKey& ek, std::span<const std::uint8_t, kSeedSize> m);
/// ML-KEM.Decaps_internal(dk, c).
SharedSecret decapsulate(const DecapsulationKey& dk, std::span<const std::uint8_t, kCiphertextSize> ciphertext);

}  // namespace corvetail::core::mlkem768
