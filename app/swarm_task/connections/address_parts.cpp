/*
 * Walks the components of an address once, letting each IP or port component overwrite the one
 * before it, and gives a result only when both halves were found.
 */
#include "app/swarm_task/connections/address_parts.hpp"

#include <arpa/inet.h>

#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {
namespace {

template <std::size_t N>
std::string ip_text(int family, const std::array<std::uint8_t, N>& octets) {
  // Sized for the longest IPv6 text, so IPv4 fits as well; zero-filled, so it reads as an empty
  // string if the conversion writes nothing.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, octets.data(), text, sizeof text);
  return text;
}

}  // namespace

std::optional<AddressParts> address_host_port(const p2p::Multiaddr& address) {
  std::optional<std::string> host;
  std::optional<std::pair<std::string, std::uint16_t>> port;
  for (const auto& component : address) {
    std::visit(Overloaded{
                   [&](const p2p::proto::Ip4& ip) { host = ip_text(AF_INET, ip.octets); },
                   [&](const p2p::proto::Ip6& ip) { host = ip_text(AF_INET6, ip.octets); },
                   [&](const p2p::proto::Tcp& tcp) { port = std::pair{std::string("tcp"), tcp.port}; },
                   [&](const p2p::proto::Udp& udp) { port = std::pair{std::string("udp"), udp.port}; },
                   [](const auto&) {},
               },
               component);
  }
  // An address made of a DNS name and TCP port 443 fills the port but never the host, and so
  // yields nothing.
  if (!host || !port) return std::nullopt;
  return AddressParts{*host, port->first, port->second};
}

}  // namespace corvetail::app::swarm_task
