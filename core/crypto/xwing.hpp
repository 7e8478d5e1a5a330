#pragma once
// X-Wing, the hybrid key encapsulation of ML-KEM-768 and X25519 (IETF CFRG draft "X-Wing:
// general-purpose hybrid post-quantum KEM"). The decapsulation key is a 32-byte seed, expanded
// by SHAKE256 into the ML-KEM seeds and the X25519 secret; the shared secret is SHA3-256 over
// the ML-KEM secret, the X25519 secret, the X25519 ciphertext, the X25519 public key and the
// label "\./" "/^\", in that order.
//
// One refusal beyond the draft's text: an X25519 exchange whose result is all zeros (a
// low-order point on either side) is refused rather than combined, so no shared secret ever
// rests on ML-KEM alone. libsodium makes that check, in constant time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/crypto/ml_kem768.hpp"
#include "core/crypto/secret_bytes.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kXWingSeedSize = 32;
inline constexpr std::size_t kXWingEncapsulationSeedSize = 64;
inline constexpr std::size_t kXWingPublicKeySize = 1216;
inline constexpr std::size_t kXWingCiphertextSize = 1120;
inline constexpr std::size_t kXWingSharedSecretSize = 32;

using XWingSharedSecret = SecretBytes<kXWingSharedSecretSize>;
using XWingCiphertext = std::array<std::uint8_t, kXWingCiphertextSize>;

class XWingPublicKey {
 public:
  /// 1,216 bytes: the ML-KEM-768 encapsulation key, which must pass its check, followed by the
  /// X25519 public key. Anything else gives none.
  static std::optional<XWingPublicKey> parse(ByteView bytes);

  ByteView bytes() const { return bytes_; }
  /// True when the X25519 part is a low-order point: every exchange with it gives zeros.
  bool has_weak_x25519_part() const;

 private:
  friend struct XWingInternals;
  XWingPublicKey(mlkem768::EncapsulationKey mlkem, ByteView bytes);

  mlkem768::EncapsulationKey mlkem_;
  std::array<std::uint8_t, kXWingPublicKeySize> bytes_{};
};

/// The expanded decapsulation key, kept so that opening many items expands the seed once.
class XWingSecretKey {
 public:
  static XWingSecretKey from_seed(std::span<const std::uint8_t, kXWingSeedSize> seed);

  /// The 1,216-byte encapsulation key that belongs to this seed.
  ByteView public_key() const { return public_key_; }

 private:
  friend struct XWingInternals;
  XWingSecretKey(mlkem768::DecapsulationKey mlkem, const SecretBytes<32>& x25519_secret);

  mlkem768::DecapsulationKey mlkem_;
  SecretBytes<32> x25519_secret_;
  std::array<std::uint8_t, kXWingPublicKeySize> public_key_{};
};

struct XWingEncapsulation {
  XWingCiphertext ciphertext{};
  XWingSharedSecret shared_secret;
};

/// The draft's EncapsulateDerand: the first 32 bytes of `seed` feed ML-KEM, the last 32 are
/// the X25519 ephemeral secret. None when the X25519 exchange gives zeros.
std::optional<XWingEncapsulation> xwing_encapsulate(const XWingPublicKey& public_key,
                                                    std::span<const std::uint8_t, kXWingEncapsulationSeedSize> seed);

/// None when the X25519 part of the ciphertext gives zeros; a ciphertext made for another key
/// gives a shared secret that matches nothing (ML-KEM's implicit rejection).
std::optional<XWingSharedSecret> xwing_decapsulate(const XWingSecretKey& secret_key,
                                                   std::span<const std::uint8_t, kXWingCiphertextSize> ciphertext);

}  // namespace corvetail::core
