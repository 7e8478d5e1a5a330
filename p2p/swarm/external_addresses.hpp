#pragma once
// The node's confirmed external addresses as one behaviour follows them: newest first, no
// duplicates, at most 20.
#include <cstddef>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/behaviour.hpp"

namespace corvetail::p2p {

class ExternalAddresses {
 public:
  static constexpr std::size_t kMaxAddresses = 20;

  /// Whether the set changed; a confirmation of a known address only moves it to the front.
  bool on_swarm_event(const FromSwarm& event);

  const std::vector<Multiaddr>& addresses() const { return addresses_; }

 private:
  bool on_confirmed(const Multiaddr& address);
  bool on_expired(const Multiaddr& address);

  std::vector<Multiaddr> addresses_;
};

}  // namespace corvetail::p2p
