// Two discovery tasks on 127.0.0.1 find each other through real multicast on the loopback
// interface, on a port the system chose instead of 5353.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include "p2p/protocols/mdns/interface_state.hpp"
#include "p2p/protocols/mdns/interface_task.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"
#include "tests/p2p/protocols/mdns/listen_address_helper.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

// Holds a port with address reuse on, so the tasks can share it and no other test takes it.
class ReservedPort {
 public:
  ReservedPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Reuse has to be on before bind: Linux lets UDP sockets share a port only if each of them set
    // it.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    // The port stays 0 from the initialiser, which makes bind choose a free one; getsockname then
    // reads back which.
    local.sin_family = AF_INET;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    // Passes the size of the buffer in and receives the size of the address.
    socklen_t length = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    // The kernel reports the port in network byte order.
    port_ = ntohs(local.sin_port);
  }
  ~ReservedPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// One side of the conversation: the task sends into `channel.first`, the test empties
// `channel.second` into `heard`, which keeps growing over the whole wait.
struct MdnsNode {
  PeerId peer = PeerId::random();
  std::shared_ptr<ListenAddressSet> listen = std::make_shared<ListenAddressSet>();
  std::pair<Sender<DiscoveredEntry>, Receiver<DiscoveredEntry>> channel = p2p::channel<DiscoveredEntry>(10);
  std::shared_ptr<InterfaceTask> task;
  std::vector<DiscoveredEntry> heard;
};

TEST(MdnsLoopback, TwoTasksDiscoverEachOther) {
  // Declared before the nodes so that it outlives the tasks they hold.
  asio::io_context io;
  ReservedPort port;
  const IpAddress loopback = proto::Ip4{{127, 0, 0, 1}};
  MdnsNode a, b;
  testing::add_listen_address(*a.listen, addr("/ip4/127.0.0.1/tcp/4001"));
  // The nodes announce different transports and ports, so an entry shows whose announcement it
  // came from.
  testing::add_listen_address(*b.listen, addr("/ip4/127.0.0.1/udp/4002/quic-v1"));
  for (MdnsNode* node : {&a, &b}) {
    InterfaceShared shared{MdnsConfig{}, node->peer, node->listen, asio_timer_source(io)};
    auto state = InterfaceState::create(io, loopback, shared, node->channel.first, port.port());
    ASSERT_TRUE(state) << "multicast on the loopback interface is not available here: " << state.error().to_string();
    node->task = spawn_interface_task(io, std::move(*state));
  }

  auto heard_of = [](const MdnsNode& node, const MdnsNode& other) {
    return std::any_of(node.heard.begin(), node.heard.end(), [&](const auto& entry) { return entry.peer == other.peer; });
  };
  // Wall-clock time, because the sockets and timers here are real. The loop normally ends as soon
  // as both have heard of each other.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(heard_of(a, b) && heard_of(b, a)) && std::chrono::steady_clock::now() < deadline) {
    // Returns after one handler or 50 ms, so the deadline is checked even when no traffic arrives,
    // and the channels, with room for 10 entries, are emptied often.
    io.run_one_for(50ms);
    for (MdnsNode* node : {&a, &b}) {
      while (auto entry = node->channel.second.try_recv()) node->heard.push_back(std::move(*entry));
    }
  }
  // Silence on both sides points to the environment and gets its own message; one-sided silence
  // fails in the checks below.
  ASSERT_FALSE(a.heard.empty() && b.heard.empty())
      << "no multicast datagram came back on the loopback interface within 10 s (is multicast enabled on lo?)";
  ASSERT_TRUE(heard_of(a, b));
  ASSERT_TRUE(heard_of(b, a));
  // Multicast also brings a task its own packets, and these must not turn into entries.
  for (const auto& entry : a.heard) EXPECT_NE(entry.peer, a.peer);
  EXPECT_EQ(a.heard.front().address, addr("/ip4/127.0.0.1/udp/4002/quic-v1/p2p/" + b.peer.to_base58()));
  EXPECT_EQ(b.heard.front().address, addr("/ip4/127.0.0.1/tcp/4001/p2p/" + a.peer.to_base58()));
  // The short run afterwards gives the loop a chance to act on the aborts before it is destroyed.
  a.task->abort();
  b.task->abort();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::p2p
