#include "p2p/protocols/mdns/mdns_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "p2p/transports/tcp/fd_readiness.hpp"
#include "p2p/transports/tcp/os_error.hpp"

namespace corvetail::p2p {

namespace {

class UdpSocket final : public MdnsSocket {
 public:
  explicit UdpSocket(FdReadiness socket) : socket_(std::move(socket)) {}

  Poll<IoResult<std::pair<std::size_t, SocketAddr>>> poll_recv_from(Context& cx,
                                                                    std::span<std::uint8_t> buffer) override {
    for (bool retried = false;; retried = true) {
      sockaddr_storage source{};
      socklen_t length = sizeof(source);
      ssize_t count = ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source),
                                 &length);
      if (count >= 0) {
        auto from = from_sockaddr(source);
        if (!from) continue;  // not an IP datagram: nothing to answer
        return IoResult<std::pair<std::size_t, SocketAddr>>(std::make_pair(static_cast<std::size_t>(count), *from));
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return IoResult<std::pair<std::size_t, SocketAddr>>(tl::unexpected(last_os_error()));
      }
      if (retried || !socket_.await_readable(cx)) return pending;
    }
  }

  Poll<IoResult<void>> poll_send_to(Context& cx, ByteView datagram, const SocketAddr& to) override {
    sockaddr_storage destination{};
    socklen_t length = to_sockaddr(to, destination);
    for (bool retried = false;; retried = true) {
      ssize_t count = ::sendto(socket_.fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&destination), length);
      if (count >= 0) return IoResult<void>();
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return IoResult<void>(tl::unexpected(last_os_error()));
      if (retried || !socket_.await_writable(cx)) return pending;
    }
  }

 private:
  FdReadiness socket_;
};

template <class T>
IoResult<void> set_option(int fd, int level, int name, const T& value) {
  if (::setsockopt(fd, level, name, &value, sizeof(value)) != 0) return tl::unexpected(last_os_error());
  return {};
}

IoResult<UniqueFd> udp_socket(int family) {
  UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return tl::unexpected(last_os_error());
  return fd;
}

IoResult<void> bind_to(int fd, const SocketAddr& address) {
  sockaddr_storage storage{};
  socklen_t length = to_sockaddr(address, storage);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return tl::unexpected(last_os_error());
  return {};
}

IoResult<std::unique_ptr<MdnsSocket>> registered(asio::io_context& io, UniqueFd fd) {
  auto socket = FdReadiness::register_fd(io, std::move(fd));
  if (!socket) return tl::unexpected(socket.error());
  return std::unique_ptr<MdnsSocket>(std::make_unique<UdpSocket>(std::move(*socket)));
}

#define MDNS_TRY(expression)                                     \
  if (auto done = (expression); !done) return tl::unexpected(done.error())

}  // namespace

IpAddress mdns_multicast_group(const IpAddress& interface_address) {
  if (is_ipv4(interface_address)) return proto::Ip4{{224, 0, 0, 251}};
  return proto::Ip6{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb}};
}

IoResult<std::unique_ptr<MdnsSocket>> open_mdns_receive_socket(asio::io_context& io, const IpAddress& interface_address,
                                                               std::uint16_t port) {
  bool v4 = is_ipv4(interface_address);
  auto fd = udp_socket(v4 ? AF_INET : AF_INET6);
  if (!fd) return tl::unexpected(fd.error());
  int on = 1;
  MDNS_TRY(set_option(fd->get(), SOL_SOCKET, SO_REUSEADDR, on));
  if (v4) {
    MDNS_TRY(bind_to(fd->get(), SocketAddr{proto::Ip4{}, port}));
    MDNS_TRY(set_option(fd->get(), IPPROTO_IP, IP_MULTICAST_LOOP, on));
    int ttl = 255;
    MDNS_TRY(set_option(fd->get(), IPPROTO_IP, IP_MULTICAST_TTL, ttl));
    ip_mreq membership{};
    std::memcpy(&membership.imr_multiaddr, std::get<proto::Ip4>(mdns_multicast_group(interface_address)).octets.data(), 4);
    std::memcpy(&membership.imr_interface, std::get<proto::Ip4>(interface_address).octets.data(), 4);
    MDNS_TRY(set_option(fd->get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, membership));
    // Answers leave from this socket: on this task's interface, whatever the routing table says.
    MDNS_TRY(set_option(fd->get(), IPPROTO_IP, IP_MULTICAST_IF, membership.imr_interface));
  } else {
    MDNS_TRY(bind_to(fd->get(), SocketAddr{proto::Ip6{}, port}));
    MDNS_TRY(set_option(fd->get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on));
    ipv6_mreq membership{};
    std::memcpy(&membership.ipv6mr_multiaddr,
                std::get<proto::Ip6>(mdns_multicast_group(interface_address)).octets.data(), 16);
    membership.ipv6mr_interface = 0;
    MDNS_TRY(set_option(fd->get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, membership));
  }
  return registered(io, std::move(*fd));
}

IoResult<std::unique_ptr<MdnsSocket>> open_mdns_send_socket(asio::io_context& io, const IpAddress& interface_address) {
  bool v4 = is_ipv4(interface_address);
  auto fd = udp_socket(v4 ? AF_INET : AF_INET6);
  if (!fd) return tl::unexpected(fd.error());
  MDNS_TRY(bind_to(fd->get(), v4 ? SocketAddr{interface_address, 0} : SocketAddr{proto::Ip6{}, 0}));
  return registered(io, std::move(*fd));
}

}  // namespace corvetail::p2p
