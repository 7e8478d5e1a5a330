#pragma once
// The node's confirmed external addresses as one behaviour follows them: newest first, no
// duplicates, at most 20.
#include <cstddef>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p {

class ExternalAddresses {
 public:
  static constexpr std::size_t kMaxAddresses = 20;

  /// Whether the set changed; a refreshed address only moves to the front.
  bool on_confirmed(const Multiaddr& address);
  bool on_expired(const Multiaddr& address);

  const std::vector<Multiaddr>& addresses() const { return addresses_; }

 private:
  std::vector<Multiaddr> addresses_;
};

}  // namespace corvetail::p2p
