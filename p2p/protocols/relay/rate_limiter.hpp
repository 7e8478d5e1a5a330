#pragma once
// Token-bucket rate limiters of the relay server, one bucket per key (a peer, or an IP
// address). A fresh key may make `bucket_size` requests at once and earns one token back per
// whole `interval` since its last refill; time beyond whole intervals is dropped at each refill.
// A bucket that is full again is forgotten, so the tables hold only keys that were refused or
// still owe tokens. All refills happen inside `admit`, never on a timer.
#include <cstdint>
#include <memory>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p::relay {

struct RateLimiterConfig {
  std::uint32_t bucket_size = 1;  // at least 1
  Duration interval{};            // not zero
};

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  /// True when the request may proceed; takes the key's token when it does.
  virtual bool admit(const PeerId& peer, const Multiaddr& remote_address, Instant now) = 0;
};

/// Keyed by the requesting peer.
std::unique_ptr<RateLimiter> per_peer_limiter(RateLimiterConfig config);
/// Keyed by the first IPv4 or IPv6 component of the remote address (the two families are
/// distinct keys, with no mapping between them); an address without one is always admitted.
std::unique_ptr<RateLimiter> per_ip_limiter(RateLimiterConfig config);

/// Asks the limiters in order and stops at the first refusal; those before it keep the token
/// they took. An empty list admits everything.
bool admit_all(const std::vector<std::unique_ptr<RateLimiter>>& limiters, const PeerId& peer,
               const Multiaddr& remote_address, Instant now);

}  // namespace corvetail::p2p::relay
