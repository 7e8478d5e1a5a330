#pragma once
// The options of one dial of a swarm. They live in their own namespace because the
// transport's per-address options already use the plain name.
//
//   auto opts = dial_opts::DialOpts::peer(peer, {address});   // condition Disconnected
//   opts.condition = PeerCondition::Always;
//   swarm.dial(std::move(opts));
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "p2p/core/transport_types.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p {

enum class PeerCondition : std::uint8_t { Disconnected = 0, NotDialing = 1, DisconnectedAndNotDialing = 2, Always = 3 };

std::string_view peer_condition_name(PeerCondition condition);

namespace dial_opts {

struct DialOpts {
  std::optional<PeerId> peer_id;
  std::vector<Multiaddr> addresses;
  ConnectionId connection_id = ConnectionId::next();
  bool extend_addresses_through_behaviour = false;
  Endpoint role_override = Endpoint::Dialer;
  PortUse port_use = PortUse::Reuse;
  PeerCondition condition = PeerCondition::Disconnected;
  /// Addresses of this dial tried at once (1 to 255); none: the pool's setting.
  std::optional<std::uint8_t> dial_concurrency_factor_override;

  /// A dial of the peer at `addresses`, to which the behaviour may add its own.
  static DialOpts peer(PeerId peer, std::vector<Multiaddr> addresses);
  /// A dial of one address, whoever answers there.
  static DialOpts address(Multiaddr address);

  /// `peer_id`, else the /p2p component that ends the first address, else none.
  std::optional<PeerId> dial_peer_id() const;
};

}  // namespace dial_opts
}  // namespace corvetail::p2p
