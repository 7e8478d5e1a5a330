// The options a TCP transport writes on its sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "p2p/transports/tcp/tcp_socket.hpp"

namespace corvetail::p2p {
namespace {

int no_delay_of(const TcpConfig& config) {
  const SocketAddr loopback{proto::Ip4{{127, 0, 0, 1}}, 0};
  auto fd = tcp_create_socket(config, loopback, PortUse::New);
  EXPECT_TRUE(fd) << "socket";
  if (!fd) return -1;
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
  return value;
}

TEST(TcpSocketOptions, NoDelayIsWrittenAsConfiguredAndTheNodeTurnsItOn) {
  TcpConfig off;
  off.nodelay = false;
  TcpConfig on;
  on.nodelay = true;
  EXPECT_EQ(no_delay_of(TcpConfig{}), 0) << "untouched: the system's default";
  EXPECT_EQ(no_delay_of(off), 0);
  EXPECT_NE(no_delay_of(on), 0);
  EXPECT_NE(no_delay_of(TcpConfig::node_default()), 0) << "small frames must not wait for delayed acknowledgements";
}

}  // namespace
}  // namespace corvetail::p2p
