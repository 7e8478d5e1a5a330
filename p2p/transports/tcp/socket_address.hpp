#pragma once
// Socket addresses of the TCP transport and their conversion to and from multiaddrs.
//
//   tcp_multiaddr_to_socketaddr("/ip4/10.0.0.2/tcp/4001/p2p/<peer>")  -> 10.0.0.2:4001
//   tcp_ip_to_multiaddr(ip, port)                                     -> /ip4/<ip>/tcp/<port>
// The address is read from its tail: trailing /p2p components, then exactly one /tcp, then
// the IP, which must be the first component: nothing may stand in front of it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "p2p/multiformats/multiaddr.hpp"

struct sockaddr_storage;

namespace corvetail::p2p {

using IpAddress = std::variant<proto::Ip4, proto::Ip6>;

bool is_ipv4(const IpAddress& ip);
/// 0.0.0.0 or ::
bool is_unspecified(const IpAddress& ip);
/// "192.0.2.1" or "fe80::1".
std::string ip_to_string(const IpAddress& ip);

/// An IP with a port; IPv6 ones always carry flow label 0 and scope id 0.
struct SocketAddr {
  IpAddress ip;
  std::uint16_t port = 0;

  std::string to_string() const;
  bool operator==(const SocketAddr&) const = default;
};

/// The address for the socket calls; returns its length.
unsigned to_sockaddr(const SocketAddr& address, sockaddr_storage& storage);
/// The address that a socket call filled in; none for a family other than IPv4 and IPv6.
std::optional<SocketAddr> from_sockaddr(const sockaddr_storage& storage);

Multiaddr tcp_ip_to_multiaddr(const IpAddress& ip, std::uint16_t port);
/// None when the address is not IP plus TCP followed only by /p2p components.
std::optional<SocketAddr> tcp_multiaddr_to_socketaddr(const Multiaddr& address);

}  // namespace corvetail::p2p
