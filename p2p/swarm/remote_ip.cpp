#include "p2p/swarm/remote_ip.hpp"

namespace corvetail::p2p {

std::optional<Multiaddr> remote_ip(const Multiaddr& send_back_addr) {
  bool first = true;
  for (const auto& component : send_back_addr) {
    if (std::holds_alternative<proto::P2pCircuit>(component)) return std::nullopt;
    if (first && !std::holds_alternative<proto::Ip4>(component) && !std::holds_alternative<proto::Ip6>(component)) {
      return std::nullopt;
    }
    first = false;
  }
  if (first) return std::nullopt;
  return send_back_addr.components_before(1);
}

}  // namespace corvetail::p2p
