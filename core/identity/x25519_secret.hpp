#pragma once
// The identity's X25519 key-agreement secret, derived from the Ed25519 identity secret so
// that its public key is the Montgomery form of the identity public key: anyone can compute
// the public half from a peer id.
#include <array>
#include <cstdint>

#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

/// The first 32 bytes of SHA-512 of the 32-byte Ed25519 secret: the Ed25519 scalar before
/// clamping (X25519 clamps it when used). Never written to disk; the caller wipes it.
std::array<std::uint8_t, 32> identity_x25519_secret(const p2p::Keypair& identity);

}  // namespace corvetail::core
