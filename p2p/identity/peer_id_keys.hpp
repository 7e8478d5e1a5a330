#pragma once
// Keys recovered from a peer id alone: the Ed25519 key an inline peer id carries, signature
// checks against it, and the X25519 key-agreement key that follows from it. Only the 38-byte
// identity multihash of an encoded Ed25519 key carries its key; every other id gives nothing.
#include <array>
#include <cstdint>
#include <optional>

#include "p2p/identity/public_key.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

/// Byte length of an inline Ed25519 peer id: identity-multihash code and length, then the
/// 36-byte encoded key.
inline constexpr std::size_t kEd25519PeerIdBytes = 38;

/// The Ed25519 key inside a 38-byte identity-multihash peer id, when the id is exactly what
/// that key gives back.
std::optional<PublicKey> public_key_of_peer_id(ByteView peer_id);

/// A valid Ed25519 signature of `message` by the key the peer id carries.
bool verify_peer_signature(ByteView peer_id, ByteView message, ByteView signature);

/// The Montgomery form of the peer's Ed25519 key; nothing for another id length, a key that
/// does not decode or a point that does not convert.
std::optional<std::array<std::uint8_t, 32>> peer_x25519_public(ByteView peer_id);

}  // namespace corvetail::p2p
