// Who gives way when the inbox node's HTTP side is full: a newcomer takes the place of the
// connection that has waited longest, unless that one carries a known owner's signed request,
// which keeps its place while it sends its body and gets its answer, within two such places
// per address and half the room in all. A stranger half-way through its body gives way like
// one that sent nothing, and so does an owner's request over its address's share.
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

int connect_to(std::uint16_t port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  EXPECT_EQ(::inet_pton(AF_INET, from, &source.sin_addr), 1) << from;
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source), 0) << from;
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

/// A request that comes first, half sent, from `from`.
struct First {
  const char* from;
  bool owner;
  bool keeps_its_place;
};

struct RoomCase {
  const char* name;
  std::vector<First> first;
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

  static constexpr std::size_t kRoom = 6;
  CountingHandler handler_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::uint16_t port_ = 0;
};

TEST_P(HttpListenerRoomTest, NewcomersTakeTheLongestWaitingPlaceButNotAKnownOwnersRequestWithinItsShare) {
  const auto& c = GetParam();
  std::vector<int> first;
  for (const auto& request : c.first) {
    first.push_back(connect_to(port_, request.from));
    send_text(first.back(), std::string("POST /inbox HTTP/1.1\r\nHost: node\r\n") +
                                (request.owner ? "X-Owner: yes\r\n" : "") + "Content-Length: 4\r\n\r\nab");
    const auto heads = static_cast<int>(first.size());
    ASSERT_TRUE(within_ten_seconds([&] { return handler_.heads.load() == heads; })) << "the server never read the head";
  }
  // Strangers fill the room; each of the last five takes the place of whoever waited longest.
  std::vector<int> strangers;
  for (std::size_t i = 0; i < kRoom - first.size() + 5; ++i) strangers.push_back(connect_to(port_, "127.0.0.9"));
  const auto closed = [&] {
    std::size_t count = 0;
    for (const int fd : first) count += closed_by_server(fd) ? 1 : 0;
    for (const int fd : strangers) count += closed_by_server(fd) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(within_ten_seconds([&] { return closed() == 5; })) << closed() << " connections closed";
  std::size_t gave_way = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(closed_by_server(first[i]), !c.first[i].keeps_its_place) << "request " << i;
    if (!c.first[i].keeps_its_place) ++gave_way;
  }
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (!c.first[i].keeps_its_place) continue;
    send_text(first[i], "cd");
    EXPECT_TRUE(answer_head(first[i]).starts_with("HTTP/1.1 200"))
        << "the owner's request " << i << " was not answered";
  }
  // The others that gave way are the strangers that came first.
  for (std::size_t i = 0; i < strangers.size(); ++i) EXPECT_EQ(closed_by_server(strangers[i]), i < 5 - gave_way) << i;
  for (const int fd : first) ::close(fd);
  for (const int fd : strangers) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpListenerRoomTest,
    ::testing::Values(RoomCase{"AKnownOwnerSendingItsBody", {{"127.0.0.1", true, true}}},
                      RoomCase{"AStrangerSendingItsBody", {{"127.0.0.1", false, false}}},
                      RoomCase{"ThreeOwnerRequestsFromOneAddress",
                               {{"127.0.0.1", true, true}, {"127.0.0.1", true, true}, {"127.0.0.1", true, false}}},
                      RoomCase{"OwnerRequestsOverHalfTheRoom",
                               {{"127.0.0.1", true, true},
                                {"127.0.0.1", true, true},
                                {"127.0.0.2", true, true},
                                {"127.0.0.2", true, false}}}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvetail::examples::inbox_node
