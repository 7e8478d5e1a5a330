#include "p2p/protocols/autonat/address_ips.hpp"

#include <array>
#include <utility>

namespace corvetail::p2p::autonat {
namespace {

// The prefix `bits` long of `octets` equals that of `net`.
template <std::size_t N>
bool in_net(const std::array<std::uint8_t, N>& octets, std::array<std::uint8_t, N> net, unsigned bits) {
  for (std::size_t i = 0; i < N && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((octets[i] & mask) != (net[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool is_global_ip4(const std::array<std::uint8_t, 4>& ip) {
  using Net = std::array<std::uint8_t, 4>;
  // Two anycast relays inside the otherwise reserved 192.0.0.0/24 are reachable from anywhere.
  if (ip == Net{192, 0, 0, 9} || ip == Net{192, 0, 0, 10}) return true;
  static constexpr std::pair<Net, unsigned> kNotGlobal[] = {
      {{0, 0, 0, 0}, 8},     {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10},  {{127, 0, 0, 0}, 8},
      {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12}, {{192, 0, 0, 0}, 24},   {{192, 0, 2, 0}, 24},
      {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15}, {{198, 51, 100, 0}, 24}, {{203, 0, 113, 0}, 24},
      {{240, 0, 0, 0}, 4}};
  for (const auto& [net, bits] : kNotGlobal) {
    if (in_net(ip, net, bits)) return false;
  }
  return true;
}

bool is_global_ip6(const std::array<std::uint8_t, 16>& ip) {
  using Net = std::array<std::uint8_t, 16>;
  if (ip[0] == 0xff) return (ip[1] & 0x0f) == 14;  // multicast: only global scope
  const Net unspecified{};
  Net loopback{};
  loopback[15] = 1;
  if (ip == unspecified || ip == loopback) return false;
  if (in_net(ip, Net{0xfe, 0x80}, 10)) return false;              // link-local
  if (in_net(ip, Net{0xfc}, 7)) return false;                     // unique local
  if (in_net(ip, Net{0x20, 0x01, 0x0d, 0xb8}, 32)) return false;  // documentation
  return true;
}

}  // namespace

bool is_global_ip(const Multiaddr& address) {
  auto first = address.begin();
  if (first == address.end()) return false;
  if (const auto* ip4 = std::get_if<proto::Ip4>(&*first)) return is_global_ip4(ip4->octets);
  if (const auto* ip6 = std::get_if<proto::Ip6>(&*first)) return is_global_ip6(ip6->octets);
  return false;
}

bool is_ip(const Protocol& component) {
  return std::holds_alternative<proto::Ip4>(component) || std::holds_alternative<proto::Ip6>(component);
}

std::optional<Protocol> first_ip(const Multiaddr& address) {
  for (const auto& component : address) {
    if (is_ip(component)) return component;
  }
  return std::nullopt;
}

}  // namespace corvetail::p2p::autonat
