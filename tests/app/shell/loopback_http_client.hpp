#pragma once
// A blocking HTTP client for tests of the loopback interface server: one request per
// connection, the answer read whole, or a stream read until a text shows up. Every read waits at
// most kReadWait for bytes, so a server that never answers fails the test instead of hanging it
// (a socket's receive timeout would not do: Asio's blocking read waits again when it expires).
#include <poll.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <map>
#include <string>

namespace corvetail::app::testing {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackHttpClient {
 public:
  static constexpr int kReadWaitMs = 10'000;

  explicit LoopbackHttpClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  /// Reads until `text` has arrived (or the connection ends); answers all read so far.
  std::string read_until(const std::string& text) {
    while (received_.find(text) == std::string::npos && read_more()) {
    }
    return received_;
  }

  /// True when the server closed the connection within `wait` (anything it sent before is kept).
  bool closed_within(int wait_ms) {
    pollfd watched{socket_.native_handle(), POLLIN, 0};
    char chunk[4096];
    while (::poll(&watched, 1, wait_ms) == 1) {
      const ssize_t got = ::recv(watched.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) return true;
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    return false;
  }

  HttpReply read_reply() {
    read_until("\r\n\r\n");
    HttpReply reply;
    auto head_end = received_.find("\r\n\r\n");
    if (head_end == std::string::npos) return reply;
    std::string head = received_.substr(0, head_end);
    reply.status = std::stoi(head.substr(9, 3));
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      auto next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = line.substr(colon + 2);
      at = next;
    }
    std::size_t length = std::stoul(reply.headers["content-length"]);
    read_until_size(head_end + 4 + length);
    reply.body = received_.substr(head_end + 4, length);
    received_.erase(0, head_end + 4 + length);  // a next reply on this connection starts here
    return reply;
  }

 private:
  void read_until_size(std::size_t size) {
    while (received_.size() < size && read_more()) {
    }
  }

  // What arrives within kReadWaitMs; false when nothing did or the connection ended.
  bool read_more() {
    pollfd watched{socket_.native_handle(), POLLIN, 0};
    if (::poll(&watched, 1, kReadWaitMs) != 1) return false;
    char chunk[4096];
    const ssize_t got = ::recv(watched.fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string received_;
};

/// One request on a fresh connection.
inline HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                              const std::map<std::string, std::string>& headers = {}, const std::string& body = "") {
  LoopbackHttpClient client(port);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  client.send(request);
  return client.read_reply();
}

}  // namespace corvetail::app::testing
