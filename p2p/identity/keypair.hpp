#pragma once
// The node identity: an Ed25519 key pair. The secret is wiped from memory when the value
// is destroyed; copies are independent and each wipes its own secret.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tl/expected.hpp>

#include "p2p/identity/key_errors.hpp"
#include "p2p/identity/public_key.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

inline constexpr std::size_t kEd25519SecretKeySize = 32;

class Keypair {
 public:
  /// A fresh key from the operating system's random source.
  static Keypair generate_ed25519();
  /// Builds the pair from a 32-byte secret (RFC 8032 seed) and zeroes the caller's bytes.
  static Keypair ed25519_from_bytes(std::span<std::uint8_t, kEd25519SecretKeySize> secret);
  /// Reads a private-key message {1: key type, 2: secret ‖ public}.
  static tl::expected<Keypair, DecodingError> from_protobuf_encoding(ByteView bytes);

  Keypair(const Keypair& other);
  Keypair& operator=(const Keypair& other);
  ~Keypair();

  /// The 68-byte private-key message; never fails for Ed25519.
  tl::expected<Bytes, DecodingError> to_protobuf_encoding() const;
  /// The secret key followed by the public key (64 bytes).
  std::array<std::uint8_t, 64> ed25519_to_bytes() const;
  PublicKey public_key() const { return public_; }
  /// Deterministic 64-byte Ed25519 signature; never fails for Ed25519.
  tl::expected<Bytes, SigningError> sign(ByteView message) const;
  /// HKDF-SHA256 of the secret key with `label` as info (no salt): 32 bytes; none only when
  /// the HKDF implementation refuses (OpenSSL caps the info at 1024 bytes).
  std::optional<std::array<std::uint8_t, 32>> derive_secret(ByteView label) const;

 private:
  Keypair(const std::array<std::uint8_t, kEd25519SecretKeySize>& secret, const PublicKey& public_key)
      : secret_(secret), public_(public_key) {}

  std::array<std::uint8_t, kEd25519SecretKeySize> secret_;
  PublicKey public_;
};

}  // namespace corvetail::p2p
