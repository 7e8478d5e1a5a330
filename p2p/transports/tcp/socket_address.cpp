#include "p2p/transports/tcp/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace corvetail::p2p {

bool is_ipv4(const IpAddress& ip) { return std::holds_alternative<proto::Ip4>(ip); }

bool is_unspecified(const IpAddress& ip) {
  return std::visit([](const auto& address) {
    return std::all_of(address.octets.begin(), address.octets.end(), [](std::uint8_t octet) { return octet == 0; });
  }, ip);
}

std::string ip_to_string(const IpAddress& ip) {
  char text[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<proto::Ip4>(&ip)) {
    ::inet_ntop(AF_INET, v4->octets.data(), text, sizeof(text));
  } else {
    ::inet_ntop(AF_INET6, std::get<proto::Ip6>(ip).octets.data(), text, sizeof(text));
  }
  return text;
}

std::string SocketAddr::to_string() const {
  if (is_ipv4(ip)) return ip_to_string(ip) + ":" + std::to_string(port);
  return "[" + ip_to_string(ip) + "]:" + std::to_string(port);
}

unsigned to_sockaddr(const SocketAddr& address, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof(storage));
  if (const auto* v4 = std::get_if<proto::Ip4>(&address.ip)) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    std::memcpy(&in.sin_addr, v4->octets.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(address.port);
  std::memcpy(&in6.sin6_addr, std::get<proto::Ip6>(address.ip).octets.data(), 16);
  return sizeof(sockaddr_in6);
}

std::optional<SocketAddr> from_sockaddr(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    proto::Ip4 ip{};
    std::memcpy(ip.octets.data(), &in.sin_addr, 4);
    return SocketAddr{ip, ntohs(in.sin_port)};
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    proto::Ip6 ip{};
    std::memcpy(ip.octets.data(), &in6.sin6_addr, 16);
    return SocketAddr{ip, ntohs(in6.sin6_port)};
  }
  return std::nullopt;
}

Multiaddr tcp_ip_to_multiaddr(const IpAddress& ip, std::uint16_t port) {
  Multiaddr address;
  std::visit([&](const auto& component) { address.push(component); }, ip);
  address.push(proto::Tcp{port});
  return address;
}

std::optional<SocketAddr> tcp_multiaddr_to_socketaddr(const Multiaddr& address) {
  Multiaddr rest = address;
  std::optional<std::uint16_t> port;
  while (auto component = rest.pop()) {
    if (std::holds_alternative<proto::P2p>(*component)) continue;
    if (const auto* tcp = std::get_if<proto::Tcp>(&*component)) {
      if (port) return std::nullopt;
      port = tcp->port;
      continue;
    }
    // The IP must open the address: with anything in front of it (another IP and port, say)
    // the dial filter, which checks an address's one network part, and this conversion could
    // read two different targets out of one text.
    if (!port || !rest.empty()) return std::nullopt;
    if (const auto* v4 = std::get_if<proto::Ip4>(&*component)) return SocketAddr{*v4, *port};
    if (const auto* v6 = std::get_if<proto::Ip6>(&*component)) return SocketAddr{*v6, *port};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvetail::p2p
