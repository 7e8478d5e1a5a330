#include "core/records/pchat_peer_id.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

// A point of small order vanishes when multiplied by the cofactor 8; such a key lets
// signatures verify for many messages and is refused.
bool has_small_order(const std::array<std::uint8_t, 32>& point) {
  std::array<std::uint8_t, 32> multiple = point;
  for (int doubling = 0; doubling < 3; ++doubling) {
    std::array<std::uint8_t, 32> next{};
    if (crypto_core_ed25519_add(next.data(), multiple.data(), multiple.data()) != 0) return true;
    multiple = next;
  }
  constexpr std::array<std::uint8_t, 32> identity{1};
  return multiple == identity;
}

}  // namespace

PchatResult<p2p::PublicKey> record_peer_public_key(ByteView bytes) {
  if (bytes.size() != kRecordPeerIdSize) return tl::unexpected(RecordError::BadFormat);
  auto key = p2p::public_key_of_peer_id(bytes);
  if (!key) return tl::unexpected(RecordError::BadFormat);
  ensure_sodium();
  if (has_small_order(key->ed25519_bytes())) return tl::unexpected(RecordError::BadFormat);
  return *key;
}

PchatResult<p2p::PeerId> parse_ed25519_peer_id(ByteView bytes) {
  auto key = record_peer_public_key(bytes);
  if (!key) return tl::unexpected(key.error());
  return p2p::PeerId::from_public_key(*key);
}

}  // namespace corvetail::core
