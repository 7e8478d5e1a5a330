#pragma once
// A flood of TCP connections that never say anything, as a slowloris sends them: `per_address`
// connections from each of `addresses` loopback addresses (127.0.0.2, 127.0.0.3, ...) to a port on
// 127.0.0.1. Whatever the listener sends is read and ignored; a connection the listener closes
// or refuses is opened again a few milliseconds later from the same address, so the flood lasts
// until the object is destroyed. It runs on a thread of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace corvetail::p2p::testing {

class SilentFlood {
 public:
  SilentFlood(std::uint16_t port, int addresses, int per_address) : port_(port) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    for (int source = 0; source < addresses; ++source) {
      for (int i = 0; i < per_address; ++i) slots_.push_back(Slot{source});
    }
    for (auto& slot : slots_) open(slot);
    thread_ = std::thread([this] { run(); });
  }
  ~SilentFlood() {
    if (thread_.joinable()) {
      (void)::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (auto& slot : slots_) close(slot);
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }
  SilentFlood(const SilentFlood&) = delete;
  SilentFlood& operator=(const SilentFlood&) = delete;

  /// Connections whose TCP handshake completed and that the listener has not closed.
  int open_connections() const { return open_.load(); }
  /// Connections opened again after the listener closed or refused them.
  int renewals() const { return renewals_.load(); }
  /// The loopback address of the `source`th flooding address.
  static std::string address_of(int source) { return "127.0.0." + std::to_string(source + 2); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRenewDelay = std::chrono::milliseconds(5);

  struct Slot {
    int source;
    int fd = -1;
    bool connected = false;
    Clock::time_point reopen_at{};
  };

  void open(Slot& slot) {
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    slot.connected = false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ::inet_addr(address_of(slot.source).c_str());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    if (slot.fd < 0 || ::bind(slot.fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        (::connect(slot.fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)) {
      drop(slot);
    }
  }
  void close(Slot& slot) {
    if (slot.fd >= 0) ::close(slot.fd);
    if (slot.connected) --open_;
    slot.fd = -1;
    slot.connected = false;
  }
  void drop(Slot& slot) {
    close(slot);
    slot.reopen_at = Clock::now() + kRenewDelay;
  }

  // One socket's readiness: a finished connect, bytes to ignore, or the end of the connection.
  void serve(Slot& slot, short events) {
    if (!slot.connected) {
      int error = 0;
      socklen_t size = sizeof(error);
      if ((events & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
      if (::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return drop(slot);
      slot.connected = true;
      ++open_;
      return;
    }
    char ignored[256];
    const auto got = ::recv(slot.fd, ignored, sizeof(ignored), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop(slot);
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<Slot*> owners;
    for (;;) {
      const auto now = Clock::now();
      fds.assign(1, pollfd{stop_[0], POLLIN, 0});
      owners.assign(1, nullptr);
      for (auto& slot : slots_) {
        if (slot.fd < 0 && now >= slot.reopen_at) {
          open(slot);
          ++renewals_;
        }
        if (slot.fd < 0) continue;
        fds.push_back(pollfd{slot.fd, static_cast<short>(slot.connected ? POLLIN | POLLRDHUP : POLLOUT), 0});
        owners.push_back(&slot);
      }
      if (::poll(fds.data(), fds.size(), 5) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents != 0) serve(*owners[i], fds[i].revents);
      }
    }
  }

  std::uint16_t port_;
  int stop_[2] = {-1, -1};
  std::vector<Slot> slots_;
  std::atomic<int> open_{0};
  std::atomic<int> renewals_{0};
  std::thread thread_;
};

}  // namespace corvetail::p2p::testing
