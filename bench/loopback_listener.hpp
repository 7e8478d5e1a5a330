#pragma once
// A TCP listener on 127.0.0.1 with a port of the system's choice, and blocking connections to
// it: the plain sockets the benchmarks' references run over. A reference that opens a
// connection per file before the other side accepts it asks for a longer backlog.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>

namespace corvetail::bench {

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 1) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address_);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) != 0 ||
        ::listen(fd_, backlog) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
      throw std::runtime_error("listening on 127.0.0.1 failed");
    }
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  /// The next inbound connection; the caller closes it.
  int accept() const { return ::accept(fd_, nullptr, nullptr); }
  /// A new connection to this listener; the caller closes it.
  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)) != 0) {
      throw std::runtime_error("connecting to 127.0.0.1 failed");
    }
    return fd;
  }

 private:
  int fd_;
  sockaddr_in address_{};
};

/// Sends every byte, in as many calls as the socket takes; false once the far end is gone.
inline bool send_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace corvetail::bench
