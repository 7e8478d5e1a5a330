#include "p2p/swarm/address_set.hpp"

#include <array>
#include <string_view>

#include "p2p/swarm/address_scope.hpp"

namespace corvetail::p2p {
namespace {

bool is_host_component(const Protocol& component) {
  return std::holds_alternative<proto::Ip4>(component) || std::holds_alternative<proto::Ip6>(component) ||
         std::holds_alternative<proto::Dns>(component) || std::holds_alternative<proto::Dns4>(component) ||
         std::holds_alternative<proto::Dns6>(component);
}

}  // namespace

bool ListenAddresses::on_swarm_event(const FromSwarm& event) {
  if (const auto* e = event.get<FromSwarm::NewListenAddr>()) return addresses_.insert(e->address).second;
  if (const auto* e = event.get<FromSwarm::ExpiredListenAddr>()) return addresses_.erase(e->address) != 0;
  return false;
}

std::optional<Multiaddr> translate_listen_address(const Multiaddr& listen, const Multiaddr& observed) {
  if (listen.empty() || observed.empty()) return std::nullopt;
  const Protocol listen_host = *listen.begin();
  const Protocol observed_host = *observed.begin();
  if (!is_host_component(listen_host) || !is_host_component(observed_host)) return std::nullopt;
  return listen.replace(0, observed_host);
}

bool has_private_ip6_text(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kPrefixes{"/ip6/::1/", "/ip6/fe80:", "/ip6/fc",
                                                             "/ip6/fd",   "/ip6/2001:0:", "/ip6/2002:"};
  for (auto prefix : kPrefixes) {
    if (text.find(prefix) != std::string_view::npos) return true;
  }
  return false;
}

bool is_public_address(const Multiaddr& address) {
  if (classify_multiaddr(address) != AddressScope::Public) return false;
  return !has_private_ip6_text(address.to_string());
}

}  // namespace corvetail::p2p
