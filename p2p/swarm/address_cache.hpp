#pragma once
// Other peers' addresses as a dialing behaviour learnt them: the most recently used peers,
// each with its most recently recorded addresses, every address ending in the peer's /p2p
// component.
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/behaviour.hpp"

namespace corvetail::p2p {

class PeerAddresses {
 public:
  static constexpr std::size_t kDefaultPeers = 100;
  static constexpr std::size_t kAddressesPerPeer = 10;

  explicit PeerAddresses(std::size_t max_peers = kDefaultPeers) : max_peers_(max_peers) {}

  /// Newest first; none when the peer is not cached. A hit counts as use of the peer.
  std::optional<std::vector<Multiaddr>> get(const PeerId& peer);
  /// Whether the address was new for the peer; false, and nothing cached, when it ends in
  /// another peer's /p2p component.
  bool add(const PeerId& peer, const Multiaddr& address);
  /// Whether an address was removed. A peer left without addresses stays cached.
  bool remove(const PeerId& peer, const Multiaddr& address);
  /// Learns addresses that a peer's connection reported; forgets the addresses at which a dial
  /// of a peer failed in the transport (then always true). Other notifications: false.
  bool on_swarm_event(const FromSwarm& event);

 private:
  struct Entry {
    PeerId peer;
    std::list<Multiaddr> addresses;  // newest first
  };
  using Lru = std::list<Entry>;  // most recently used first

  Lru::iterator touch(const PeerId& peer);

  std::size_t max_peers_;
  Lru entries_;
  std::unordered_map<PeerId, Lru::iterator> index_;
};

}  // namespace corvetail::p2p
