#pragma once
// The public half of a node identity. Only Ed25519 exists; a PublicKey always holds a
// valid curve point, because every way of building one from bytes checks it.
#include <array>
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "p2p/identity/key_errors.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
/// Key type values of the key protocol-buffer messages.
inline constexpr std::uint64_t kKeyTypeRsa = 0;
inline constexpr std::uint64_t kKeyTypeEd25519 = 1;
inline constexpr std::uint64_t kKeyTypeSecp256k1 = 2;
inline constexpr std::uint64_t kKeyTypeEcdsa = 3;

class PublicKey {
 public:
  /// Reads a public-key message {1: key type, 2: key data}; only Ed25519 is accepted.
  static tl::expected<PublicKey, DecodingError> try_decode_protobuf(ByteView bytes);

  /// The 36-byte public-key message: 08 01 12 20 and the key bytes.
  Bytes encode_protobuf() const;
  /// True only for a 64-byte Ed25519 signature of `message` under this key.
  bool verify(ByteView message, ByteView signature) const;

  const std::array<std::uint8_t, kEd25519PublicKeySize>& ed25519_bytes() const& { return key_; }
  // A temporary key (such as `keypair.public_key()`) hands out a copy, never a dangling reference.
  std::array<std::uint8_t, kEd25519PublicKeySize> ed25519_bytes() && { return key_; }
  /// "PublicKey { publickey: Ed25519(PublicKey(compressed): …) }", bytes in unpadded hex.
  std::string debug() const;

  bool operator==(const PublicKey&) const = default;

 private:
  friend tl::expected<PublicKey, DecodingError> ed25519_public_key_from_bytes(ByteView bytes);
  friend class Keypair;
  explicit PublicKey(const std::array<std::uint8_t, kEd25519PublicKeySize>& key) : key_(key) {}

  std::array<std::uint8_t, kEd25519PublicKeySize> key_;
};

/// Exactly 32 bytes that are the RFC 8032 encoding of a curve point.
tl::expected<PublicKey, DecodingError> ed25519_public_key_from_bytes(ByteView bytes);

/// Appends a length-delimited protocol-buffer field: the tag as a varint, the length as a
/// varint, the bytes.
void protobuf_write_bytes_field(Bytes& out, std::uint64_t tag, ByteView bytes);

}  // namespace corvetail::p2p
