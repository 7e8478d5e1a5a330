/*
 * Converts between multiaddresses and socket addresses for QUIC. The way back adds no peer id, so
 * a /p2p component does not survive a round trip.
 */
#include "p2p/transports/quic/address.hpp"

#include <variant>
#include <vector>

namespace corvetail::p2p::quic {

std::optional<QuicAddress> multiaddr_to_socketaddr(const Multiaddr& address, bool dialing) {
  std::vector<Protocol> components;
  for (const auto& component : address) components.push_back(component);
  // Indexes 0 to 2 are read below without another check of the size.
  if (components.size() < 3) return std::nullopt;
  QuicAddress out;
  for (std::size_t i = 3; i < components.size(); ++i) {
    const auto* p2p = std::get_if<proto::P2p>(&components[i]);
    if (p2p == nullptr) return std::nullopt;
    out.peer = p2p->peer;
  }
  if (!std::holds_alternative<proto::QuicV1>(components[2])) return std::nullopt;
  const auto* udp = std::get_if<proto::Udp>(&components[1]);
  if (udp == nullptr) return std::nullopt;
  if (const auto* ip4 = std::get_if<proto::Ip4>(&components[0])) {
    out.socket = SocketAddr{*ip4, udp->port};
  } else if (const auto* ip6 = std::get_if<proto::Ip6>(&components[0])) {
    out.socket = SocketAddr{*ip6, udp->port};
  } else {
    return std::nullopt;
  }
  // A listener may bind port 0 or the unspecified address, but neither names a remote that can be
  // dialed.
  if (dialing && (out.socket.port == 0 || is_unspecified(out.socket.ip))) return std::nullopt;
  return out;
}

Multiaddr socketaddr_to_multiaddr(const SocketAddr& address) {
  Multiaddr out;
  // The alternative held decides between /ip4 and /ip6.
  std::visit([&](const auto& ip) { out.push(ip); }, address.ip);
  out.push(proto::Udp{address.port});
  out.push(proto::QuicV1{});
  return out;
}

}  // namespace corvetail::p2p::quic
