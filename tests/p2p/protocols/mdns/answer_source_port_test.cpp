// Standard mDNS receivers drop answers that do not come from the mDNS port: a discovery task on
// 127.0.0.1 answers a query heard by real multicast on the loopback interface, and the answer
// captured there comes from the task's mDNS port (a port the system chose, in place of 5353).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cstring>

#include "p2p/protocols/mdns/interface_state.hpp"
#include "p2p/protocols/mdns/interface_task.hpp"
#include "tests/p2p/protocols/mdns/listen_address_helper.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

// A socket on a port of the system's choice, shared (address reuse) with the task under test,
// that hears the multicast group on the loopback interface and can ask a query there.
class LoopbackCapture {
 public:
  LoopbackCapture() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      fail("bind");
      return;
    }
    socklen_t length = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
      fail("joining the group on 127.0.0.1");
      return;
    }
    if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface, sizeof(in_addr)) != 0) {
      fail("sending on 127.0.0.1");
      return;
    }
  }
  ~LoopbackCapture() { ::close(fd_); }

  std::uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

  bool send_query() {
    Bytes query = mdns_build_query();
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(port_);
    group.sin_addr.s_addr = inet_addr("224.0.0.251");
    return ::sendto(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group)) ==
           static_cast<ssize_t>(query.size());
  }
  /// The next datagram heard, with its source port; none when nothing is waiting.
  std::optional<std::pair<Bytes, std::uint16_t>> next() {
    Bytes buffer(9000);
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t count = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (count < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(count));
    return std::make_pair(std::move(buffer), ntohs(from.sin_port));
  }

 private:
  void fail(const char* step) { error_ = std::string(step) + ": " + std::strerror(errno); }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
};

TEST(MdnsAnswerSourcePort, AnswerOnLoopbackComesFromTheMdnsPort) {
  asio::io_context io;
  LoopbackCapture capture;
  ASSERT_TRUE(capture.error().empty()) << "multicast on the loopback interface is needed: " << capture.error();

  const PeerId answering = PeerId::random();
  auto listen = std::make_shared<ListenAddressSet>();
  testing::add_listen_address(*listen, *Multiaddr::parse("/ip4/127.0.0.1/tcp/4001"));
  auto channel = p2p::channel<DiscoveredEntry>(10);
  InterfaceShared shared{MdnsConfig{}, answering, listen, asio_timer_source(io)};
  auto state = InterfaceState::create(io, proto::Ip4{{127, 0, 0, 1}}, shared, channel.first, capture.port());
  ASSERT_TRUE(state) << "the discovery task cannot open its sockets on 127.0.0.1: " << state.error().to_string();
  auto task = spawn_interface_task(io, std::move(*state));

  ASSERT_TRUE(capture.send_query());
  const SocketAddr loopback{proto::Ip4{{127, 0, 0, 1}}, capture.port()};
  std::optional<std::uint16_t> answer_port;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!answer_port && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(20ms);
    while (auto heard = capture.next()) {
      auto packet = mdns_parse_packet(heard->first, loopback);
      if (!packet || !*packet) continue;
      auto* response = std::get_if<MdnsResponse>(&**packet);
      if (response != nullptr && !response->peers.empty() && response->peers[0].id == answering) {
        answer_port = heard->second;
      }
    }
  }
  task->abort();
  io.run_for(10ms);
  ASSERT_TRUE(answer_port) << "no answer was heard on the loopback interface within 5 s";
  EXPECT_EQ(*answer_port, capture.port());
}

}  // namespace
}  // namespace corvetail::p2p
