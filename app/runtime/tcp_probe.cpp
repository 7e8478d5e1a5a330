/*
 * Tells whether any address of an endpoint accepts a TCP connection, closing each socket as soon
 * as the answer is known. One deadline is fixed before the name is resolved and shared by all the
 * addresses tried. The asynchronous form runs this on the blocking pool and receives the answer
 * through a oneshot channel.
 */
#include "app/runtime/tcp_probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "app/runtime/runtime.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {
namespace {

int family_hint(TcpEndpoint::Family family) {
  switch (family) {
    case TcpEndpoint::Family::V4: return AF_INET;
    case TcpEndpoint::Family::V6: return AF_INET6;
    case TcpEndpoint::Family::Any: break;
  }
  return AF_UNSPEC;
}

/// A non-blocking connect waited for with poll, so the limit holds whatever the system's own.
bool connects(const addrinfo& address, std::chrono::steady_clock::time_point until) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return false;
  bool made = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  if (!made && errno == EINPROGRESS) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd writable{fd, POLLOUT, 0};
    // A negative time-out would make `poll` wait without end, so a deadline already passed skips
    // it.
    if (left.count() > 0 && ::poll(&writable, 1, static_cast<int>(left.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof(error);
      // A socket also turns writable when its connect fails, so only a zero `SO_ERROR` means a
      // connection was made.
      made = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return made;
}

}  // namespace

bool tcp_accepts_blocking(const TcpEndpoint& endpoint, std::chrono::milliseconds limit) {
  // With a limit of 3000 ms and a lookup that takes 500 ms, the addresses share the remaining 2500
  // ms; a silent first address can use it all, and the next is then not tried.
  const auto until = std::chrono::steady_clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = family_hint(endpoint.family);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    if (std::chrono::steady_clock::now() >= until) break;
    if (connects(*address, until)) return true;
  }
  return false;
}

p2p::BoxFuture<bool> tcp_accepts(TcpEndpoint endpoint, std::chrono::milliseconds limit) {
  auto [reply, answer] = p2p::oneshot<bool>();
  spawn_blocking([reply = std::make_shared<p2p::OneshotSender<bool>>(std::move(reply)), endpoint = std::move(endpoint),
                  limit] { reply->send(tcp_accepts_blocking(endpoint, limit)); });
  // A missing reply counts as not accepting.
  return p2p::map_future(
      p2p::BoxFuture<std::optional<bool>>(std::make_unique<p2p::OneshotReceiver<bool>>(std::move(answer))),
      [](std::optional<bool> got) { return got.value_or(false); });
}

}  // namespace corvetail::app
