#pragma once
// A connection source that is never behind the listener: each connection the TCP listener
// accepts makes the next one arrive before the accept returns, so whenever the node asks for
// another event one is waiting. That is a flood faster than the accept path, made exact: it
// hears of each accept through the listener's debug line (it is the process's logger while it
// lives) and opens, from 127.0.0.2, a connection that it closes at once. It stops after
// `limit` connections, so a drive that waits for the flood to end still ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace corvetail::p2p::testing {

class AcceptRefill {
 public:
  AcceptRefill(std::uint16_t port, int limit)
      : sink_(std::make_shared<Sink>(port, limit)), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("accept-refill", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~AcceptRefill() { spdlog::set_default_logger(previous_); }
  AcceptRefill(const AcceptRefill&) = delete;
  AcceptRefill& operator=(const AcceptRefill&) = delete;

  /// Opens the first connection; each accepted one brings the next. Whether it reached the port.
  bool start() { return sink_->open_next(); }
  /// Connections opened so far.
  int opened() const { return sink_->opened.load(); }
  int limit() const { return sink_->limit; }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    Sink(std::uint16_t port, int limit) : port(port), limit(limit) {}

    void sink_it_(const spdlog::details::log_msg& message) override {
      const std::string_view text(message.payload.data(), message.payload.size());
      if (text.find("[libp2p_tcp] Incoming connection from remote") != std::string_view::npos) (void)open_next();
    }
    void flush_() override {}

    // A blocking connect on loopback returns once the connection waits in the listener's queue.
    bool open_next() {
      if (opened.load() >= limit) return false;
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = ::inet_addr("127.0.0.2");
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
      const bool connected = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
                             ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
      ::close(fd);
      if (connected) ++opened;
      return connected;
    }

    const std::uint16_t port;
    const int limit;
    std::atomic<int> opened{0};
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace corvetail::p2p::testing
