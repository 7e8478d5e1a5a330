#include "p2p/protocols/kad/key.hpp"

#include <sodium.h>

#include "p2p/util/sodium.hpp"

namespace corvetail::p2p::kad {

KeyHash sha256_key_hash(ByteView bytes) {
  ensure_sodium();
  KeyHash hash{};
  crypto_hash_sha256(hash.data(), bytes.data(), bytes.size());
  return hash;
}

TableKey<PeerId> kbucket_key_of_peer(const PeerId& peer) { return {peer, sha256_key_hash(peer.to_bytes())}; }

TableKey<Bytes> table_key_of_record(ByteView key) { return {Bytes(key.begin(), key.end()), sha256_key_hash(key)}; }

Distance hash_distance(const KeyHash& a, const KeyHash& b) {
  KeyHash x{};
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = a[i] ^ b[i];
  return *Uint256::from_big_endian(x);  // always exactly 32 bytes
}

std::optional<unsigned> bucket_index_of(const Distance& distance) { return distance.ilog2(); }

std::pair<Distance, Distance> bucket_range_of(unsigned index) {
  const Distance lowest = Uint256::power_of_two(index);
  const Distance highest = index == 255 ? Uint256::max() : Uint256::power_of_two(index + 1).minus_one();
  return {lowest, highest};
}

std::string distance_text(const Distance& distance) { return "Distance(" + distance.to_decimal() + ")"; }

}  // namespace corvetail::p2p::kad
