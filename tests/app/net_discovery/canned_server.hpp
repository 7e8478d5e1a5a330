#pragma once
// A TCP server on 127.0.0.1 at a fixed port (the test binary has a network of its own) that
// answers every connection with the same bytes once the peer has sent something, then closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvetail::app::net_discovery::testing {

class CannedServer {
 public:
  CannedServer(std::uint16_t port, std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("port " + std::to_string(port) + " not bound");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) continue;
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, 1000) == 1) {
        char buffer[512];
        if (::recv(peer, buffer, sizeof buffer, 0) > 0) (void)::send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
      ::close(peer);
    }
  }

  int fd_ = -1;
  std::string answer_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace corvetail::app::net_discovery::testing
