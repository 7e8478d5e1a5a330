// Who gives way when the inbox node's HTTP side is full: a newcomer takes the place of the
// connection that has waited longest, unless that one carries a known owner's signed request,
// which keeps its place while it sends its body and gets its answer. A stranger half-way
// through its body gives way like one that sent nothing.
#include "examples/inbox_node/http_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/http/http_request.hpp"
#include "tests/p2p/core/within_ten_seconds.hpp"

namespace corvetail::examples::inbox_node {
namespace {

using core::store_wire::HttpShapedAnswer;

// Every request asks for the body its head announces; one with "X-Owner" is a known owner's.
class CountingHandler final : public HttpHandler {
 public:
  std::variant<std::size_t, HttpShapedAnswer> head(const app::HttpRequest& request) override {
    heads.fetch_add(1);
    return app::announced_body_length(request).value_or(0);
  }
  bool from_known_owner(const app::HttpRequest& request) override { return request.header("x-owner").has_value(); }
  HttpShapedAnswer serve(const app::HttpRequest&, const std::string&) override { return {200, {}, {}}; }
  std::atomic<int> heads{0};
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void send_text(int fd, const std::string& text) {
  EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Whether the server has closed `fd` (end of stream or reset), without waiting.
bool closed_by_server(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

using p2p::testing::within_ten_seconds;

std::string answer_head(int fd) {
  std::string answer;
  char chunk[1024];
  for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    answer.append(chunk, n);
  }
  return answer;
}

struct RoomCase {
  const char* name;
  const char* credentials;  // a header line of the first connection's request, or ""
  bool first_keeps_its_place;
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }

class HttpListenerRoomTest : public ::testing::TestWithParam<RoomCase> {
 protected:
  void SetUp() override {
    HttpLimits limits;
    limits.connections = kRoom;
    const auto bound = start_http_listener(io_, "127.0.0.1", 0, handler_, limits);
    ASSERT_TRUE(bound) << bound.error().message;
    port_ = *bound;
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    thread_.join();
  }

  static constexpr std::size_t kRoom = 4;
  CountingHandler handler_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::uint16_t port_ = 0;
};

TEST_P(HttpListenerRoomTest, NewcomersTakeTheLongestWaitingPlaceButNotAKnownOwnersRequest) {
  const auto& c = GetParam();
  const int first = connect_to(port_);
  send_text(first, std::string("POST /inbox HTTP/1.1\r\nHost: node\r\n") + c.credentials +
                       "Content-Length: 4\r\n\r\nab");
  ASSERT_TRUE(within_ten_seconds([&] { return handler_.heads.load() == 1; })) << "the server never read the head";
  // Three more fill the room; each of the next five takes the place of whoever waited longest.
  std::vector<int> strangers;
  for (std::size_t i = 0; i < kRoom - 1 + 5; ++i) strangers.push_back(connect_to(port_));
  const auto closed = [&] {
    std::size_t count = closed_by_server(first) ? 1 : 0;
    for (const int fd : strangers) count += closed_by_server(fd) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(within_ten_seconds([&] { return closed() == 5; })) << closed() << " connections closed";
  EXPECT_EQ(closed_by_server(first), !c.first_keeps_its_place);
  if (c.first_keeps_its_place) {
    send_text(first, "cd");
    EXPECT_TRUE(answer_head(first).starts_with("HTTP/1.1 200")) << "the owner's request was not answered";
    // The five that gave way are the strangers that came first.
    for (std::size_t i = 0; i < strangers.size(); ++i) EXPECT_EQ(closed_by_server(strangers[i]), i < 5) << i;
  }
  ::close(first);
  for (const int fd : strangers) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpListenerRoomTest,
                         ::testing::Values(RoomCase{"AKnownOwnerSendingItsBody", "X-Owner: yes\r\n", true},
                                           RoomCase{"AStrangerSendingItsBody", "", false}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvetail::examples::inbox_node
