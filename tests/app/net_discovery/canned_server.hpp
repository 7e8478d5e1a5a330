#pragma once
// A TCP server on 127.0.0.1 at a fixed port (the test binary has a network of its own) that
// answers every connection with the same bytes once the peer has sent something, then closes.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/app/loopback_acceptor.hpp"

namespace corvetail::app::net_discovery::testing {

class CannedServer {
 public:
  CannedServer(std::uint16_t port, std::string answer)
      : answer_(std::move(answer)), acceptor_([this](int peer) { reply(peer); }, port) {}

 private:
  void reply(int peer) const {
    pollfd readable{peer, POLLIN, 0};
    if (::poll(&readable, 1, 1000) == 1) {
      char buffer[512];
      if (::recv(peer, buffer, sizeof buffer, 0) > 0) (void)::send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    }
    ::close(peer);
  }

  std::string answer_;
  // Last, so that it stops before the answer goes.
  app::testing::LoopbackAcceptor acceptor_;
};

}  // namespace corvetail::app::net_discovery::testing
