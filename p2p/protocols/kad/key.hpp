#pragma once
// The Kademlia key space. Every peer and every stored item is placed at the SHA-256 of its
// bytes (a peer at the hash of its id's byte form, a record or provider key at the hash of the
// key exactly as given). Closeness is the XOR of two hashes read as a big-endian 256-bit
// number; keys compare, and distances are computed, by hash only, never by source.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/kad/uint256.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::kad {

using KeyHash = std::array<std::uint8_t, 32>;
using Distance = Uint256;

KeyHash sha256_key_hash(ByteView bytes);

/// A point of the key space, with the value it was made from kept to be handed back.
template <class Source>
struct TableKey {
  Source source;
  KeyHash hash;

  template <class Other>
  bool operator==(const TableKey<Other>& other) const {
    return hash == other.hash;
  }
};

TableKey<PeerId> kbucket_key_of_peer(const PeerId& peer);
TableKey<Bytes> table_key_of_record(ByteView key);

/// The XOR of two hashes, read big-endian.
Distance hash_distance(const KeyHash& a, const KeyHash& b);

template <class A, class B>
Distance key_distance(const TableKey<A>& a, const TableKey<B>& b) {
  return hash_distance(a.hash, b.hash);
}

/// The bucket of a distance, 0 to 255 (its floor log2); none for distance 0 (the local key).
std::optional<unsigned> bucket_index_of(const Distance& distance);
/// The distances bucket `index` covers: 2^index to 2^(index+1) - 1.
std::pair<Distance, Distance> bucket_range_of(unsigned index);

/// "Distance(255)", the diagnostic form.
std::string distance_text(const Distance& distance);

}  // namespace corvetail::p2p::kad
