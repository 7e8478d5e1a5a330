#include "p2p/identity/peer_id_keys.hpp"

#include <sodium.h>

#include <algorithm>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p {
namespace {

constexpr std::size_t kMultihashHeader = 2;  // identity code 0x00, digest length 0x24

}  // namespace

std::optional<PublicKey> public_key_of_peer_id(ByteView peer_id) {
  if (peer_id.size() != kEd25519PeerIdBytes) return std::nullopt;
  auto key = PublicKey::try_decode_protobuf(peer_id.subspan(kMultihashHeader));
  if (!key) return std::nullopt;
  const Bytes derived = peer_id_bytes_of_public_key(*key);
  if (!std::ranges::equal(derived, peer_id)) return std::nullopt;
  return *key;
}

bool verify_peer_signature(ByteView peer_id, ByteView message, ByteView signature) {
  auto key = public_key_of_peer_id(peer_id);
  return key && key->verify(message, signature);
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
