// The HTTP leg of a node call against a loopback node stub: what goes out is the request and
// nothing else, every status is an answer, answers over 4 MiB are refused (unread when their
// head says so), and time-outs, refusals and redirects come back as what they are.
#include "app/pchat/transport/http_node_call.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/app/pchat/node_http_stub.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
using testing::NodeHttpStub;

// Shortens a result to one comparable word or status. Error text is cut at its first bracket,
// which drops the details; without a bracket the whole text stays.
std::string outcome_kind(const NodeCallResult& result) {
  if (result) return "status " + std::to_string(result->status);
  return result.error().text().substr(0, result.error().text().find('('));
}

/// A port nothing listens on.
int closed_port() {
  // Binds to port 0 so that the system picks a free port, reads the number back and closes the
  // socket without ever listening.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(HttpNodeCallTest, EachExchangeComesBackAsWhatItIs) {
  // Exactly the largest body allowed. It must pass whole, while one byte more is refused.
  const std::string cap(kNodeAnswerMaxBytes, 'x');
  // 4194305 is 4 MiB plus one, so /index/big is refused by its announced length. /index/grows
  // announces none and sends the cap plus one byte, so it is refused while being read.
  NodeHttpStub stub({
      {"PUT /inbox/a/delivery", NodeHttpStub::answer(201, R"({"ok":1})", "Retry-After: 7\r\n")},
      {"GET /inbox/a/items?after=0&limit=100", NodeHttpStub::answer(200, cap)},
      {"GET /index/big", "HTTP/1.1 200 X\r\nContent-Length: 4194305\r\n\r\n" + NodeHttpStub::kSilent},
      {"GET /index/grows", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n" + cap + "y"},
      {"GET /index/slow", NodeHttpStub::kSilent},
      {"GET /moved", NodeHttpStub::answer(302, "", "Location: /elsewhere\r\n")},
      {"DELETE /inbox/a/items/0123", NodeHttpStub::answer(404, R"({"error":"not_found"})")},
  });
  struct Case {
    std::string base;
    NodeRequest request;
    std::string expected;
    std::size_t body_size = 0;
  };
  const auto request = [](NodeMethod method, std::string path, std::optional<p2p::Duration> timeout = std::nullopt) {
    return NodeRequest{method, std::move(path), {}, {}, timeout};
  };
  // The two slashes after the first base must not reach the request path, or the stub would not
  // find its answer. The last three bases fail before any request is sent: nobody listens on the
  // port, and the other two are not HTTP.
  const std::vector<Case> cases = {
      {stub.base() + "//", request(NodeMethod::Get, "/inbox/a/items?after=0&limit=100"), "status 200", kNodeAnswerMaxBytes},
      {stub.base(), request(NodeMethod::Get, "/index/big", 5s), "BadAnswer"},
      {stub.base(), request(NodeMethod::Get, "/index/grows", 5s), "BadAnswer"},
      {stub.base(), request(NodeMethod::Get, "/index/slow", 300ms), "Timeout"},
      {stub.base(), request(NodeMethod::Get, "/moved"), "status 302"},
      {stub.base(), request(NodeMethod::Delete, "/inbox/a/items/0123"), "status 404", 21},
      {"http://127.0.0.1:" + std::to_string(closed_port()), request(NodeMethod::Get, "/health"), "Failed"},
      {"ftp://127.0.0.1:21", request(NodeMethod::Get, "/health"), "Failed"},
      {"p2p://12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN", request(NodeMethod::Get, "/health"), "Failed"},
  };
  // The oversized and the growing answers stay silent after what they sent: a call that waited for
  // the rest would come back "Timeout", never "BadAnswer", so the kind alone shows it did not wait.
  for (const auto& [base, asked, expected, body_size] : cases) {
    const auto result = http_node_call_blocking(base, asked);
    EXPECT_EQ(outcome_kind(result), expected) << asked.path;
    // Only an answer has a body to measure. The 404 body is 21 bytes long, and the redirect has
    // none.
    if (result) {
      EXPECT_EQ(result->body.size(), body_size) << asked.path;
    }
  }
  // Nine calls, of which three never reach the stub. Following the redirect would have made a
  // seventh request.
  EXPECT_EQ(stub.requests().size(), 6u) << "the redirect was not followed";
}

TEST(HttpNodeCallTest, TheRequestGoesOutWithItsOwnHeadersAndBodyAndTheAnswerWithAllOfItsHeaders) {
  NodeHttpStub stub({{"PUT /inbox/a/delivery", NodeHttpStub::answer(201, R"({"ok":1})", "Retry-After: 7\r\n")},
                     {"POST /inbox/a", NodeHttpStub::answer(201, R"({"id":"x"})")}});
  const NodeHeaders signed_headers = {{"X-Pc-Pk", "pk"}, {"X-Pc-Ts", "1700000000"}, {"X-Pc-Sig", "sig"}};
  const auto put = http_node_call_blocking(stub.base() + "/",
                                           NodeRequest{NodeMethod::Put, "/inbox/a/delivery", signed_headers,
                                                       to_bytes("sealed"), std::nullopt});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 201);
  // Looked up in lower case although the node sent Retry-After: header names match in either case.
  EXPECT_EQ(header_value(put->headers, "retry-after"), "7");
  EXPECT_EQ(as_text(put->body), R"({"ok":1})");
  const auto post = http_node_call_blocking(stub.base(), NodeRequest{NodeMethod::Post, "/inbox/a", {}, {}, std::nullopt});
  ASSERT_TRUE(post);

  const auto seen = stub.requests();
  // Must hold before the two entries below are read by index.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/inbox/a/delivery");
  EXPECT_EQ(seen[0].body, "sealed");
  std::vector<std::pair<std::string, std::string>> own;
  for (const auto& [name, value] : seen[0].headers) {
    // These two belong to HTTP itself. Everything else must be the signed headers, unchanged and
    // in the same order.
    if (name != "Host" && name != "Content-Length") own.emplace_back(name, value);
  }
  EXPECT_EQ(own, signed_headers) << "no header of the client's own (content type, accept, expect)";
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  // Not even a Content-Length of 0 is sent with the empty POST.
  for (const auto& [name, value] : seen[1].headers) EXPECT_EQ(name, "Host") << "an empty body is not attached";
}

TEST(HttpNodeCallTest, AnIndexReadWaitsThirtySecondsAndAnyOtherRequestTen) {
  // Asks for the chosen timeout without making a call, so the test does not have to wait it out.
  const auto timeout = [](NodeMethod method, std::string path, std::optional<p2p::Duration> own = std::nullopt) {
    return http_node_timeout(NodeRequest{method, std::move(path), {}, {}, own});
  };
  EXPECT_EQ(timeout(NodeMethod::Get, "/index/abc"), 30s);
  EXPECT_EQ(timeout(NodeMethod::Get, "/inbox/abc/items?after=0&limit=100"), 10s);
  // The path alone is not enough: a PUT to the index gets the 10 s of any other request.
  EXPECT_EQ(timeout(NodeMethod::Put, "/index/abc?v=2"), 10s);
  // A timeout set in the request wins over the 30 s its path would give.
  EXPECT_EQ(timeout(NodeMethod::Get, "/index/abc", 3s), 3s);
}

}  // namespace
}  // namespace corvetail::app::pchat
