/*
 * Hashes the message data with libsodium and returns the digest's hexadecimal text as the id
 * bytes.
 */
#include "core/node/gossip_message_id.hpp"

#include <sodium.h>

namespace corvetail::core {

p2p::gossipsub::MessageId gossip_message_id(const p2p::gossipsub::GossipMessage& message) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, message.data.data(), message.data.size());
  // One extra byte for the terminating zero: 65 are written, 64 kept.
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  const auto* text = reinterpret_cast<const std::uint8_t*>(hex);
  return p2p::gossipsub::MessageId{Bytes(text, text + 2 * crypto_hash_sha256_BYTES)};
}

}  // namespace corvetail::core
