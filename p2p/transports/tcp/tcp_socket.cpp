/*
 * Creates the transport's sockets and reads back their addresses. The family comes from the
 * address, the options are applied one after another, and the descriptor is returned neither bound
 * nor connected, which is left to the caller. The first step that fails ends the sequence with the
 * system's error, and the descriptor is then released by its UniqueFd.
 */
#include "p2p/transports/tcp/tcp_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "p2p/transports/tcp/os_error.hpp"

namespace corvetail::p2p {

namespace {

IoResult<void> set_option(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof(value)) != 0) return tl::unexpected(last_os_error());
  return {};
}

IoResult<void> set_non_blocking(int fd) {
  // The current flags are read first so that O_NONBLOCK is added to them instead of replacing
  // them.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return tl::unexpected(last_os_error());
  return {};
}

IoResult<void> configure(int fd, const TcpConfig& config, bool ipv6, PortUse port_use) {
  if (ipv6) {
    if (auto done = set_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1); !done) return done;
  }
  if (config.ttl) {
    int level = ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
    int name = ipv6 ? IPV6_UNICAST_HOPS : IP_TTL;
    if (auto done = set_option(fd, level, name, static_cast<int>(*config.ttl)); !done) return done;
  }
  if (config.nodelay) {
    if (auto done = set_option(fd, IPPROTO_TCP, TCP_NODELAY, *config.nodelay ? 1 : 0); !done) return done;
  }
  if (config.keepalive) {
    if (auto done = set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1); !done) return done;
    // The kernel refuses an idle time of zero, so a setting of 0 s becomes 1 s, while 30 s stays
    // 30.
    int idle = static_cast<int>(std::max<std::chrono::seconds::rep>(1, config.keepalive->count()));
    if (auto done = set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle); !done) return done;
  }
  if (port_use == PortUse::Reuse) {
    if (auto done = set_option(fd, SOL_SOCKET, SO_REUSEADDR, 1); !done) return done;
  }
  return set_non_blocking(fd);
}

IoResult<SocketAddr> read_address(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  int status = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
  if (status != 0) return tl::unexpected(last_os_error());
  // The family is known only after the call has filled the storage, hence the check here.
  auto address = from_sockaddr(storage);
  if (!address) return tl::unexpected(IoError(IoErrorKind::Unsupported, "socket address of an unknown family"));
  return *address;
}

}  // namespace

IoResult<UniqueFd> tcp_create_socket(const TcpConfig& config, const SocketAddr& address, PortUse port_use) {
  bool ipv6 = !is_ipv4(address.ip);
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return tl::unexpected(last_os_error());
  if (auto done = configure(fd.get(), config, ipv6, port_use); !done) return tl::unexpected(done.error());
  return fd;
}

IoResult<SocketAddr> socket_local_address(int fd) { return read_address(fd, false); }
IoResult<SocketAddr> socket_peer_address(int fd) { return read_address(fd, true); }

}  // namespace corvetail::p2p
