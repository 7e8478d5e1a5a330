#pragma once
// Keys recovered from a peer id alone: the Ed25519 key an inline peer id carries, signature
// checks against it, and the X25519 key-agreement key that follows from it.
#include <array>
#include <cstdint>
#include <optional>

#include "p2p/identity/public_key.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kPeerIdBytes = 38;

/// The Ed25519 key inside a 38-byte identity-multihash peer id, when the id is exactly what
/// that key gives back.
std::optional<p2p::PublicKey> public_key_of_peer_id(ByteView peer_id);

/// A valid Ed25519 signature of `message` by the key the peer id carries.
bool verify_peer_signature(ByteView peer_id, ByteView message, ByteView signature);

/// The Montgomery form of the peer's Ed25519 key; nothing for another id length, a key that
/// does not decode or a point that does not convert.
std::optional<std::array<std::uint8_t, 32>> peer_x25519_public(ByteView peer_id);

}  // namespace corvetail::core
