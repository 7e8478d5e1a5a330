#pragma once
// A UDP relay between one client and one server on 127.0.0.1 that can lose, reorder or stop
// carrying datagrams: the path between two QUIC endpoints, made worse on purpose.
//
//   UdpRelay relay(server_port);                 // the client dials relay.port()
//   relay.drop_every = 7;  relay.swap_pairs = true;  relay.max_datagram = 1300;
//   relay.pump();                                // forwards what has arrived; call between polls
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvetail::p2p::testing {

class UdpRelay {
 public:
  explicit UdpRelay(std::uint16_t server_port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    socklen_t length = sizeof(local_);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &length);
    server_ = any;
    server_.sin_port = htons(server_port);
  }
  ~UdpRelay() { ::close(fd_); }

  std::uint16_t port() const { return ntohs(local_.sin_port); }

  int drop_every = 0;       // drop each n-th datagram (0: none)
  bool swap_pairs = false;  // deliver each pair of datagrams in reverse order
  bool stopped = false;     // carry nothing any more
  bool client_silenced = false;  // carry nothing the client sends
  std::size_t max_datagram = 0;  // drop datagrams longer than this, as a narrow link does (0: none)
  int forwarded = 0;
  int dropped = 0;
  std::size_t largest = 0;  // the longest datagram carried

  void pump() {
    std::uint8_t buffer[65536];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      ssize_t got = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) break;
      if (stopped) continue;
      const bool from_server = from.sin_port == server_.sin_port;
      if (!from_server) client_ = from;
      if (!client_ && from_server) continue;
      if (client_silenced && !from_server) continue;
      ++seen_;
      if ((drop_every > 0 && seen_ % drop_every == 0) || (max_datagram > 0 && static_cast<std::size_t>(got) > max_datagram)) {
        ++dropped;
        continue;
      }
      Datagram datagram{std::vector<std::uint8_t>(buffer, buffer + got), from_server ? *client_ : server_};
      if (swap_pairs && !held_) {
        held_ = std::move(datagram);
        continue;
      }
      send(datagram);
      if (held_) {
        send(*held_);
        held_.reset();
      }
    }
    // What arrived alone goes out at the end of the pass: reordering never delays a datagram
    // past the datagrams that arrive with it.
    if (held_) send(*held_);
    held_.reset();
  }

 private:
  struct Datagram {
    std::vector<std::uint8_t> bytes;
    sockaddr_in to;
  };
  void send(const Datagram& datagram) {
    ::sendto(fd_, datagram.bytes.data(), datagram.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&datagram.to),
             sizeof(datagram.to));
    ++forwarded;
    largest = std::max(largest, datagram.bytes.size());
  }

  int fd_ = -1;
  sockaddr_in local_{};
  sockaddr_in server_{};
  std::optional<sockaddr_in> client_;
  std::optional<Datagram> held_;
  int seen_ = 0;
};

}  // namespace corvetail::p2p::testing
