#pragma once
// The node's own addresses as behaviours see them: the current listen addresses, listen
// addresses as another peer would see them, and whether an address may be handed out as
// public.
#include <optional>
#include <unordered_set>

#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/behaviour.hpp"

namespace corvetail::p2p {

class ListenAddresses {
 public:
  /// Whether the set changed: new and expired listen addresses are added and removed.
  bool on_swarm_event(const FromSwarm& event);

  const std::unordered_set<Multiaddr>& addresses() const { return addresses_; }

 private:
  std::unordered_set<Multiaddr> addresses_;
};

/// `listen` with its host component (ip4, ip6, dns, dns4, dns6) replaced by that of
/// `observed`; none when either does not begin with such a component.
std::optional<Multiaddr> translate_listen_address(const Multiaddr& listen, const Multiaddr& observed);

/// Public by class, and free of the IPv6 texts of loopback, link-local, unique-local,
/// Teredo and 6to4 addresses.
bool is_public_address(const Multiaddr& address);

/// Whether the text form holds one of the IPv6 prefixes that are never public.
bool has_private_ip6_text(std::string_view text);

}  // namespace corvetail::p2p
