#include "p2p/identity/peer_id_keys.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p {
namespace {

constexpr std::size_t kMultihashHeader = 2;  // identity code 0x00, digest length 0x24

// What an inline Ed25519 id is before its 32 key bytes: the multihash header, then the encoded
// key's type field (Ed25519) and the length of its data.
constexpr std::array<std::uint8_t, 6> kEd25519IdPrefix = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};

}  // namespace

std::optional<PublicKey> public_key_of_peer_id(ByteView peer_id) {
  if (peer_id.size() != kEd25519PeerIdBytes) return std::nullopt;
  auto key = PublicKey::try_decode_protobuf(peer_id.subspan(kMultihashHeader));
  if (!key) return std::nullopt;
  const Bytes derived = peer_id_bytes_of_public_key(*key);
  if (!std::ranges::equal(derived, peer_id)) return std::nullopt;
  return *key;
}

// The id must be exactly what its key gives back (the prefix, then 32 bytes). Whether those
// bytes are a curve point is left to the signature check: it refuses every encoding that is not
// a canonical point of large order, which is all the key decoding refuses and more, so the
// verdict is the same without working the point out twice on every received row.
bool verify_peer_signature(ByteView peer_id, ByteView message, ByteView signature) {
  if (peer_id.size() != kEd25519PeerIdBytes || signature.size() != kEd25519SignatureSize) return false;
  if (!std::ranges::equal(peer_id.first(kEd25519IdPrefix.size()), kEd25519IdPrefix)) return false;
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     peer_id.subspan(kEd25519IdPrefix.size()).data()) == 0;
}

std::optional<std::array<std::uint8_t, 32>> peer_x25519_public(ByteView peer_id) {
  ensure_sodium();
  auto key = public_key_of_peer_id(peer_id);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, 32> montgomery{};
  if (crypto_sign_ed25519_pk_to_curve25519(montgomery.data(), key->ed25519_bytes().data()) != 0) return std::nullopt;
  return montgomery;
}

}  // namespace corvetail::p2p
