#pragma once
// The two kinds of Kademlia records: a value record under a key, and a provider record naming
// a peer that holds what a key names. Expiry is a monotonic instant; a record without one
// never expires, and a record is expired from its instant on.
#include <optional>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::kad {

struct Record {
  Bytes key;
  Bytes value;
  std::optional<PeerId> publisher;
  std::optional<Instant> expires;

  bool is_expired(Instant now) const { return expires && now >= *expires; }
  bool operator==(const Record&) const = default;
};

struct ProviderRecord {
  Bytes key;
  PeerId provider;
  std::optional<Instant> expires;
  std::vector<Multiaddr> addresses;  // empty for the local node's own records

  bool is_expired(Instant now) const { return expires && now >= *expires; }
  /// Same key and same provider; expiry and addresses take no part.
  bool operator==(const ProviderRecord& other) const { return key == other.key && provider == other.provider; }
};

/// A record found, with the peer that supplied it (none when it came from the local store).
struct PeerRecord {
  std::optional<PeerId> peer;
  Record record;
  bool operator==(const PeerRecord&) const = default;
};

}  // namespace corvetail::p2p::kad
