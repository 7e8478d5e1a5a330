/*
 * Serves fixed answers over a loopback socket to code that makes real HTTP calls. The constructor
 * opens the listener and starts one thread, which takes connections one after another: it reads a
 * request, records it and sends the answer found for its method and path, or a 404. The recorded
 * requests are shared with the test under a mutex. Each is stored before its answer goes out, so a
 * caller that has its answer also finds its request. The destructor joins the thread before it
 * closes any descriptor.
 */
#pragma once
// A delivery node's HTTP side as tests need it, on 127.0.0.1: each "METHOD path" has a raw
// answer (its head as written, then its body), or is left silent, and every request is kept
// whole (method, path, headers in order, body) for the test to look at.
//
//   NodeHttpStub stub({{"PUT /inbox/a/delivery", NodeHttpStub::answer(200, "{}")}});
//   http_node_call_blocking(stub.base(), request);   // then stub.requests()
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvetail::app::pchat::testing {

// Cannot be copied or moved, since the serving thread holds a pointer to this object.
class NodeHttpStub {
 public:
  // Header names keep the case they were sent in, and repeated headers stay as separate pairs.
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  /// An answer that never comes (the connection is held until the stub stops); after a head,
  /// the head is sent and the rest never comes.
  static inline const std::string kSilent = "\x01silent";

  // The length is counted in bytes of the body. Each extra header must bring its own "\r\n",
  // because the blank line that ends the head follows directly.
  static std::string answer(int status, const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
  }

  explicit NodeHttpStub(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back; stubs can
    // run side by side.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the node stub cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~NodeHttpStub() {
    // The order matters: the flag ends the loop, the join waits for it, and only then may held_ be
    // read here, as the serving thread fills it without a lock.
    stopping_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      // The wait of 20 ms lets the loop look at the flag again; a plain accept would block until
      // the next connection.
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection >= 0) handle(connection);
    }
  }

  static std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  }

  void handle(int connection) {
    std::string data;
    char buffer[4096];
    auto head_end = std::string::npos;
    // The blank line may arrive split over two reads, so all the data is searched again each time.
    // If the peer closes first, the request is recorded with empty fields.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const auto got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    Request request;
    std::size_t length = 0;
    if (head_end != std::string::npos) {
      const auto first_end = data.find("\r\n");
      const auto line = data.substr(0, first_end);
      const auto space = line.find(' ');
      request.method = line.substr(0, space);
      // In "PUT /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 on are taken:
      // "/a". A query string would stay part of the path.
      request.path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
      std::size_t at = first_end + 2;
      // head_end is the break after the last header, so stepping over that break ends the loop.
      while (at < head_end) {
        const auto end = data.find("\r\n", at);
        const auto header = data.substr(at, end - at);
        const auto colon = header.find(':');
        std::string value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(header.substr(0, colon), value);
        if (lower(header.substr(0, colon)) == "content-length") length = std::stoul(value);
        at = end + 2;
      }
      // The reads for the head may already have taken some of the body; only what Content-Length
      // still lacks is read.
      request.body = data.substr(head_end + 4);
      while (request.body.size() < length) {
        const auto got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(got));
      }
    }
    const auto found = answers_.find(request.method + " " + request.path);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    auto response = found == answers_.end() ? answer(404, "") : found->second;
    // The marker is looked for at the end, so a head may stand before it: that part is sent and
    // the marker itself is cut off.
    const bool hold = response.ends_with(kSilent);
    if (hold) response.resize(response.size() - kSilent.size());
    for (std::size_t sent = 0; sent < response.size();) {
      // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a caller that
      // hung up into an error instead of a signal that would end the test program.
      const auto wrote = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    if (hold) {
      held_.push_back(connection);
      return;
    }
    ::close(connection);
  }

  std::map<std::string, std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  // Guards requests_ alone; answers_ does not change after construction.
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace corvetail::app::pchat::testing
