// The short TCP conversations of the outside probes under their stop signal: raised, nothing
// more is tried, and a wait under way ends at once rather than at its limit.
#include "app/net_discovery/tcp_exchange.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/runtime/stop_signal.hpp"

namespace corvetail::app::net_discovery {
namespace {

using namespace std::chrono_literals;

/// A listener on 127.0.0.1 that never accepts: connections complete in its backlog and are
/// never answered.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no listener on loopback");
    }
    port_ = ntohs(address.sin_port);
    host_.length = sizeof address;
    std::memcpy(&host_.address, &address, sizeof address);
  }
  ~SilentListener() { ::close(fd_); }

  const HostAddress& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  /// Whether a connection waits in the backlog within `limit`.
  bool offered_within(std::chrono::milliseconds limit) const {
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  HostAddress host_;
};

TEST(TcpExchangeStopTest, AWaitUnderWayEndsAtTheStop) {
  SilentListener listener;
  StopSignal stop;
  std::thread stopper([&] {
    if (listener.offered_within(10s)) stop.raise();
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(one_exchange(listener.host(), listener.port(), "GET /health HTTP/1.1\r\n\r\n", 64, 60s, 60s, stop),
            std::nullopt);
  stopper.join();
  ASSERT_TRUE(stop.raised()) << "the exchange never reached the listener";
  // Its own limits are a minute away.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

TEST(TcpExchangeStopTest, NothingIsTriedOnceStopped) {
  SilentListener listener;
  StopSignal stop;
  stop.raise();
  const std::uint16_t ports[] = {listener.port()};
  EXPECT_TRUE(open_ports(listener.host(), ports, 1500ms, stop).empty());
  EXPECT_EQ(one_exchange(listener.host(), listener.port(), "x", 64, 3s, 3s, stop), std::nullopt);
  EXPECT_FALSE(listener.offered_within(0ms)) << "a connection was opened after the stop";
}

}  // namespace
}  // namespace corvetail::app::net_discovery
