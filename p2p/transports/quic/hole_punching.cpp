#include "p2p/transports/quic/hole_punching.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "p2p/transports/tcp/os_error.hpp"

namespace corvetail::p2p::quic {

BoxFuture<QuicError> punch_holes(std::shared_ptr<TimerSource> timers, UniqueFd socket, SocketAddr remote,
                                 Duration limit) {
  struct Puncher {
    std::shared_ptr<TimerSource> timers;
    UniqueFd socket;
    SocketAddr remote;
    std::unique_ptr<Sleep> limit;
    std::unique_ptr<Sleep> gap;
  };
  auto puncher = std::make_shared<Puncher>(Puncher{timers, std::move(socket), remote, timers->sleep(limit), nullptr});
  return make_future<QuicError>([puncher](Context& cx) -> Poll<QuicError> {
    if (puncher->limit->poll(cx).is_ready()) return QuicError::handshake_timed_out();
    while (!puncher->gap || puncher->gap->poll(cx).is_ready()) {
      std::array<std::uint8_t, kHolePunchDatagramSize> datagram{};
      randombytes_buf(datagram.data(), datagram.size());
      spdlog::trace("[libp2p_quic::hole_punching] Sending random UDP packet to {}", puncher->remote.to_string());
      sockaddr_storage to{};
      socklen_t length = to_sockaddr(puncher->remote, to);
      if (::sendto(puncher->socket.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   length) < 0 &&
          errno != EAGAIN && errno != EWOULDBLOCK) {
        return QuicError::io(last_os_error());
      }
      const auto pause = std::chrono::milliseconds(10 + randombytes_uniform(191));
      puncher->gap = puncher->timers->sleep(pause);
    }
    return pending;
  });
}

}  // namespace corvetail::p2p::quic
