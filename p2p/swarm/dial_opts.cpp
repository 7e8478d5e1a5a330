/*
 * Fills in the options for two kinds of dial and works out which peer a dial is meant for; the
 * factories set only what differs from the struct's defaults.
 */
#include "p2p/swarm/dial_opts.hpp"

namespace corvetail::p2p {

std::string_view peer_condition_name(PeerCondition condition) {
  switch (condition) {
    case PeerCondition::Disconnected: return "Disconnected";
    case PeerCondition::NotDialing: return "NotDialing";
    case PeerCondition::DisconnectedAndNotDialing: return "DisconnectedAndNotDialing";
    case PeerCondition::Always: return "Always";
  }
  // Reached only by a value outside the four enumerators, such as one cast from a number.
  return "";
}

namespace dial_opts {

DialOpts DialOpts::peer(PeerId peer, std::vector<Multiaddr> addresses) {
  DialOpts opts;
  opts.peer_id = std::move(peer);
  opts.addresses = std::move(addresses);
  opts.extend_addresses_through_behaviour = true;
  return opts;
}

DialOpts DialOpts::address(Multiaddr address) {
  DialOpts opts;
  opts.addresses.push_back(std::move(address));
  opts.condition = PeerCondition::Always;
  return opts;
}

std::optional<PeerId> DialOpts::dial_peer_id() const {
  if (peer_id) return peer_id;
  if (addresses.empty()) return std::nullopt;
  // Popping takes the last component off a copy, so the stored address keeps its /p2p part for the
  // dial.
  auto first = addresses.front();
  auto last = first.pop();
  if (!last) return std::nullopt;
  if (const auto* p2p = std::get_if<proto::P2p>(&*last)) return p2p->peer;
  return std::nullopt;
}

}  // namespace dial_opts
}  // namespace corvetail::p2p
