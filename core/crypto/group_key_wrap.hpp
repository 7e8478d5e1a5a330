#pragma once
// Carrying a group key to one recipient: ephemeral-static X25519, HKDF-SHA256 and
// ChaCha20-Poly1305, so only the holder of the recipient's identity can read it.
#include <array>
#include <cstdint>
#include <tl/expected.hpp>

#include "p2p/util/result.hpp"

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/key_event_records.hpp"

namespace corvetail::core {

using X25519Key = std::array<std::uint8_t, 32>;

struct GroupKeyWrapMaterial {
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 12> nonce;
};

struct WrappedGroupKey {
  std::array<std::uint8_t, 48> sealed;  // ciphertext of the 32-byte key, then the tag
  X25519Key eph_pub;
  std::array<std::uint8_t, 12> nonce;
};

enum class UnwrapError {
  WrongLength,  // the authenticated plaintext is not 32 bytes
  OpenFailed,   // authentication failed
};

/// The same on both sides: HKDF of shared ‖ eph_pub ‖ recipient.
GroupKeyWrapMaterial derive_group_key_wrap(const X25519Key& shared, const X25519Key& eph_pub,
                                           const X25519Key& recipient);

/// A fresh ephemeral key each call. Fails only for a recipient key of small order, with which
/// no shared secret exists (keys computed from peer ids never are).
Result<WrappedGroupKey> wrap_group_key(const GroupKeyBytes& group_key, const X25519Key& recipient);

/// The wrap's own nonce is not read: it is derived again. An `eph_pub` that is not 32 bytes
/// counts as 32 zero bytes.
tl::expected<GroupKeyBytes, UnwrapError> unwrap_group_key(const X25519Key& own_secret, const KeyWrap& wrap);

/// X25519 public key of a secret (the secret is clamped on use).
X25519Key x25519_public_of(const X25519Key& secret);

}  // namespace corvetail::core
