#include "p2p/swarm/address_scope.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "p2p/util/byte_order.hpp"

namespace corvetail::p2p {
namespace {

AddressScope classify_ip4(const std::array<std::uint8_t, 4>& o) {
  if (o[0] == 127) return AddressScope::Loopback;
  const bool private_range = o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) ||
                             (o[0] == 192 && o[1] == 168) || (o[0] == 169 && o[1] == 254) ||
                             (o[0] == 100 && o[1] >= 64 && o[1] <= 127) ||
                             (o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0);
  return private_range ? AddressScope::Private : AddressScope::Public;
}

/// The IPv4 address inside ::ffff:a.b.c.d, if that is the form.
std::optional<std::array<std::uint8_t, 4>> mapped_ip4(const std::array<std::uint8_t, 16>& o) {
  const bool zero_prefix = std::all_of(o.begin(), o.begin() + 10, [](std::uint8_t b) { return b == 0; });
  if (!zero_prefix || o[10] != 0xff || o[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{o[12], o[13], o[14], o[15]};
}

AddressScope classify_ip6(const std::array<std::uint8_t, 16>& o) {
  if (auto inner = mapped_ip4(o)) return classify_ip4(*inner);
  const bool leading_zero = std::all_of(o.begin(), o.begin() + 15, [](std::uint8_t b) { return b == 0; });
  if (leading_zero && o[15] == 1) return AddressScope::Loopback;
  if (leading_zero && o[15] == 0) return AddressScope::Private;
  const unsigned first_group = load_be16(o.data());
  if ((first_group & 0xffc0) == 0xfe80 || (first_group & 0xfe00) == 0xfc00) return AddressScope::Private;
  return AddressScope::Public;
}

bool is_network_part(const Protocol& component) {
  return std::holds_alternative<proto::Ip4>(component) || std::holds_alternative<proto::Ip6>(component) ||
         std::holds_alternative<proto::Dns>(component) || std::holds_alternative<proto::Dns4>(component) ||
         std::holds_alternative<proto::Dns6>(component) || std::holds_alternative<proto::Dnsaddr>(component);
}

}  // namespace

AddressScope classify_multiaddr(const Multiaddr& address) {
  for (const auto& component : address) {
    if (std::holds_alternative<proto::P2pCircuit>(component)) return AddressScope::Relayed;
  }
  for (const auto& component : address) {
    if (const auto* ip4 = std::get_if<proto::Ip4>(&component)) return classify_ip4(ip4->octets);
    if (const auto* ip6 = std::get_if<proto::Ip6>(&component)) return classify_ip6(ip6->octets);
  }
  return AddressScope::Public;
}

std::size_t network_parts(const Multiaddr& address) {
  return static_cast<std::size_t>(std::count_if(address.begin(), address.end(), is_network_part));
}

}  // namespace corvetail::p2p
