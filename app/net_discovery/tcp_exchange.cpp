#include "app/net_discovery/tcp_exchange.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/runtime/stop_signal.hpp"

namespace corvetail::app::net_discovery {
namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

HostAddress with_port(const HostAddress& host, std::uint16_t port) {
  HostAddress out = host;
  if (out.address.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out.address)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&out.address)->sin6_port = htons(port);
  }
  return out;
}

/// A socket whose connect is under way (or done); -1 when it could not start.
int start_connect(const HostAddress& host, std::uint16_t port) {
  const auto target = with_port(host, port);
  const int fd = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0 || errno == EINPROGRESS) {
    return fd;
  }
  ::close(fd);
  return -1;
}

bool connected(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

/// Waits for `events` on the socket until `until`; true when they came before the stop.
bool wait_for(int fd, short events, Clock::time_point until, const StopSignal& stop) {
  pollfd waiting[] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
  while (!stop.raised()) {
    const int ready = ::poll(waiting, 2, milliseconds_until(until));
    if (ready > 0) return !stop.raised() && (waiting[0].revents & (events | POLLERR | POLLHUP)) != 0;
    if (ready == 0 || errno != EINTR) return false;
  }
  return false;
}

struct Attempt {
  int fd = -1;
  std::uint16_t port = 0;
  Clock::time_point until;
};

}  // namespace

std::optional<HostAddress> resolve_host(const std::string& host, bool ipv4_only) {
  addrinfo hints{};
  hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), "80", &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  HostAddress out;
  std::memcpy(&out.address, found->ai_addr, found->ai_addrlen);
  out.length = found->ai_addrlen;
  return out;
}

std::string ipv4_text(const HostAddress& address) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.address);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return text;
}

std::vector<std::uint16_t> open_ports(const HostAddress& host, std::span<const std::uint16_t> ports,
                                      std::chrono::milliseconds limit, const StopSignal& stop, std::size_t at_once) {
  std::vector<std::uint16_t> open;
  std::vector<Attempt> running;
  std::size_t next = 0;
  while ((next < ports.size() || !running.empty()) && !stop.raised()) {
    while (running.size() < at_once && next < ports.size()) {
      const auto port = ports[next++];
      const int fd = start_connect(host, port);
      if (fd >= 0) running.push_back({fd, port, Clock::now() + limit});
    }
    if (running.empty()) continue;
    std::vector<pollfd> waiting;
    auto until = running.front().until;
    for (const auto& attempt : running) {
      waiting.push_back({attempt.fd, POLLOUT, 0});
      until = std::min(until, attempt.until);
    }
    // Last, so that the attempts keep their indices.
    waiting.push_back({stop.fd(), POLLIN, 0});
    const int ready = ::poll(waiting.data(), waiting.size(), milliseconds_until(until));
    if ((ready < 0 && errno != EINTR) || stop.raised()) break;
    const auto now = Clock::now();
    std::vector<Attempt> still;
    for (std::size_t i = 0; i < running.size(); ++i) {
      const bool answered = waiting[i].revents != 0;
      if (answered && connected(running[i].fd)) open.push_back(running[i].port);
      if (answered || now >= running[i].until) {
        ::close(running[i].fd);
      } else {
        still.push_back(running[i]);
      }
    }
    running = std::move(still);
  }
  for (const auto& attempt : running) ::close(attempt.fd);
  std::sort(open.begin(), open.end());
  return open;
}

std::optional<std::string> one_exchange(const HostAddress& host, std::uint16_t port, std::string_view request,
                                        std::size_t read_max, std::chrono::milliseconds total,
                                        std::chrono::milliseconds read_limit, const StopSignal& stop) {
  if (stop.raised()) return std::nullopt;
  const auto until = Clock::now() + total;
  const int fd = start_connect(host, port);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closing(new int(fd), [](int* held) {
    ::close(*held);
    delete held;
  });
  if (!wait_for(fd, POLLOUT, until, stop) || !connected(fd)) return std::nullopt;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const auto wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, until, stop)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!wait_for(fd, POLLIN, std::min(until, Clock::now() + read_limit), stop)) return std::nullopt;
  std::string answer(read_max, '\0');
  const auto got = ::recv(fd, answer.data(), answer.size(), 0);
  if (got <= 0) return std::nullopt;
  answer.resize(static_cast<std::size_t>(got));
  return answer;
}

}  // namespace corvetail::app::net_discovery
